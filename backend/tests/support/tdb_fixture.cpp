/*
 * Gives a test its own store in a temporary folder: the constructor enters the folder, clears the
 * process-wide store, then loads the configuration and makes the data folders before the optional
 * start.
 */
#include "support/tdb_fixture.h"

#include "config/config.h"
#include "tdb/listeners.h"
#include "tdb/store.h"
#include "utils/utils.h"

#include <stdexcept>

namespace tlk::test {

TdbFixture::TdbFixture(const std::string& passphrase, bool startNow) : cwd_(dir_.path()) {
    tdb::ResetForTesting();
    config::LoadConfigFromAssets();
    if (auto s = utils::CreateDataDirectories(dir_.str()); !s) throw std::runtime_error(s.error().message());
    if (startNow) start(passphrase);
}

TdbFixture::~TdbFixture() {
    // Listener work still under way ends before the store is reset beneath it.
    waitFor([] { return tdb::detail::drained(); }, std::chrono::seconds(5));
    tdb::ResetForTesting();
}

void TdbFixture::start(const std::string& passphrase) {
    if (auto s = tdb::Initialize(passphrase); !s) throw std::runtime_error("Initialize: " + s.error().message());
}

std::filesystem::path TdbFixture::dbFile() const { return dir_.path() / "data" / "db" / "gamedb.dat"; }

}  // namespace tlk::test
