#pragma once

namespace kestry {
class Bridge;
}

namespace kestry::secrets {

// secret.get / secret.set / secret.delete: the one API key entry in the
// Secret Service, through libsecret's asynchronous calls so the main loop
// never waits on the keyring. An empty value deletes the entry.
void add_secret_operations(Bridge& bridge);

}
