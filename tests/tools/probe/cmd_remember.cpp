// tessivo-probe remember FILE PASSWORD: remembers PASSWORD for FILE (the name
// as given) in the per-user password store "PStore.dat"; the store is saved,
// merged with what other processes saved, when the probe ends.

#include "Probe.h"

#include "pdf/reader/passwords/PasswordStore.h"

using namespace tessivo::probe;

static int remember(const Args& a)
{
    tessivo::pdf::TPDFPasswordManager& store = tessivo::pdf::PasswordManager();
    if (!store.LoadSucceeded())
        return fail("the password store cannot be read");
    store.SetPassword(a.positional[0], a.positional[1]);
    return tessivo::pdf::FlushPasswordStore() ? Ok : fail("the password store cannot be written");
}

TESSIVO_PROBE_COMMAND({"remember", "remember FILE PASSWORD", remember, 2, 2});
