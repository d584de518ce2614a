// The timer's environment in the running game: the player configuration
// store, the database's transaction flag, the meld cache and the built-in
// configuration.
#include "config/config.h"
#include "inv/game_caches.h"
#include "tdb/db_provider.h"
#include "timer/in_app_timer.h"

namespace tlk::timer {

namespace {
class PlayerSettings final : public TimerEnvironment {
public:
    std::string GetConfiguration(const std::string& name) override { return inv::Caches().GetConfiguration(name); }
    int64_t GetConfigurationAsInt(const std::string& name) override {
        return inv::Caches().GetConfigurationAsInt(name);
    }
    void SetConfiguration(const std::string& name, const std::string& value) override {
        inv::Caches().SetConfiguration(name, value);
    }
    bool IsTransactionExecuting() override { return tdb::IsTransactionExecuting(); }
    int64_t MeldCount() override { return inv::Caches().GetMeldCount(); }
    int64_t DefaultCoolDownSeconds() override { return config::GetConfig()->DefaultGameCoolDownTime; }
};
}  // namespace

std::shared_ptr<TimerEnvironment> PlayerSettingsEnvironment() { return std::make_shared<PlayerSettings>(); }

InAppTimer& Service() {
    static InAppTimer& timer = *new InAppTimer(PlayerSettingsEnvironment());
    return timer;
}

}  // namespace tlk::timer
