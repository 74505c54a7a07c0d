# Kestry: the two README commands and their parts.
#   make run   installs what is missing, builds, starts Kestry
#   make test  installs what is missing, builds, lints, runs every test suite through ctest
#   make lint  clang-format for the host, ESLint and Prettier for the UI, its tests and tools
#   make install [PREFIX=/usr/local] [DESTDIR=]   installs the program and its desktop files
#   make package  builds a .deb in the build folder
#   make test-long  the property tests' and fuzzers' long runs, and the real-window
#                   tests on large profiles (not in make test)

BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
PREFIX ?= /usr/local

# Debian packages the build, the program and the tests need.
APT_PACKAGES := g++ cmake ninja-build pkg-config \
	libgtk-3-dev libwebkit2gtk-4.1-dev libsecret-1-dev libbrotli-dev \
	nlohmann-json3-dev libgtest-dev libsoup-3.0-dev \
	nodejs npm \
	xvfb xauth xdotool openbox x11-utils imagemagick \
	dbus dbus-x11 gnome-keyring libsecret-tools xdg-utils desktop-file-utils \
	appstream dpkg-dev file webkit2gtk-driver \
	chromium fonts-noto-cjk clang libclang-rt-14-dev clang-format \
	python3-pyatspi at-spi2-core

.PHONY: all deps apt-deps npm-deps build run lint format test test-long install package fuzz-long clean

all: build

deps: apt-deps npm-deps

# A Node.js build that bundles its own npm conflicts with Debian's npm
# package, so npm counts as present when the command is there.
apt-deps:
	@missing=$$(for p in $(APT_PACKAGES); do \
		dpkg-query -W -f='$${db:Status-Status}\n' $$p 2>/dev/null | grep -qx installed || \
		{ [ $$p = npm ] && command -v npm >/dev/null; } || echo $$p; \
	done); \
	if [ -n "$$missing" ]; then \
		echo "Installing:" $$missing; \
		if [ "$$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi; \
		$$SUDO apt-get update -q && \
		DEBIAN_FRONTEND=noninteractive $$SUDO apt-get install -y -q --no-install-recommends $$missing; \
	fi

# npm ci only when the lockfile changed since the last install.
npm-deps: node_modules/.kestry-installed

node_modules/.kestry-installed: package-lock.json package.json
	npm ci --no-audit --no-fund
	@touch $@

build: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE)
	cmake --build $(BUILD_DIR)

run: build
	$(BUILD_DIR)/kestry

# What the formatters and the linter read: the host's C++ and every script
# that git tracks, vendored libraries aside.
CXX_SOURCES = $(shell git ls-files 'host/*.cpp' 'host/*.h' 'bench/*.c' 'tests/*.cpp' 'tests/*.c')
JS_SOURCES = '**/*.js' '**/*.mjs'

lint: deps
	@echo "clang-format --dry-run --Werror (host, bench and test C++)"
	@clang-format --dry-run --Werror $(CXX_SOURCES)
	npx prettier --check --log-level warn $(JS_SOURCES)
	npx eslint --max-warnings 0 .

# Rewrites the sources in the formatters' layout.
format: deps
	clang-format -i $(CXX_SOURCES)
	npx prettier --write --log-level warn $(JS_SOURCES)

# Three slots on two cores: the browser suite takes two, and the suites that
# mostly wait on a window or a server share the third.
test: build lint
	cd $(BUILD_DIR) && ctest --output-on-failure --timeout 2700 -j3

# The reply view's two property tests and the message tree's with
# PROPERTY_RUNS cases on each of PROPERTY_SEEDS random seeds (each printed),
# then every fuzz target's long run; neither CI nor `make test` runs it.
PROPERTY_RUNS ?= 5000
PROPERTY_SEEDS ?= 4
test-long: build
	@for i in $$(seq $(PROPERTY_SEEDS)); do \
		KESTRY_UI_DIR=$(abspath $(BUILD_DIR))/ui KESTRY_PROPERTY_RUNS=$(PROPERTY_RUNS) \
			npx playwright test -c tests/ui/playwright.config.mjs reply-view.spec.mjs -g 'every frame' || exit 1; \
		KESTRY_PROPERTY_RUNS=$(PROPERTY_RUNS) node --test --test-name-pattern 'random sends' tests/unit/message-tree.test.mjs || exit 1; \
	done
	KESTRY_BIN=$(abspath $(BUILD_DIR))/kestry KESTRY_ARTIFACTS=$(abspath $(BUILD_DIR))/system-test-artifacts \
		node --test --test-concurrency=1 tests/system/*.long.mjs
	$(MAKE) fuzz-long

install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD_DIR) --prefix "$(PREFIX)"

# dpkg-shlibdeps (dpkg-dev) computes the package's Depends line.
package: build
	cmake --build $(BUILD_DIR) --target package

# Every fuzz target for FUZZ_RUNS executions (10 million unless set); long,
# so neither CI nor `make test` runs it.
fuzz-long: build
	cmake --build $(BUILD_DIR) --target fuzz-long

clean:
	rm -rf $(BUILD_DIR)
