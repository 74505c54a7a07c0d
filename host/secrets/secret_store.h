#pragma once

namespace kestry {
class Bridge;
}

namespace kestry::secrets {

// secret.get / secret.set: the one API key entry in the Secret Service,
// through libsecret's asynchronous calls so the main loop never waits on the
// keyring. Setting an empty value deletes the entry: that is how the page
// forgets a key the user has emptied. A locked keyring is unlocked first
// (the desktop may ask for its password); if it stays locked, or the entry
// cannot be deleted, the page is refused, never told the key is gone.
void add_secret_operations(Bridge& bridge);

}
