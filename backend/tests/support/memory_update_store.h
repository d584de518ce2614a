// The self-update's settings store kept in memory, for tests of the update
// service and the statistics server. Any thread.
#pragma once

#include "upd/update_service.h"

#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace tlk::test {

class MemoryUpdateStore final : public upd::StoreUpdateInfo {
public:
    std::string GetUpdateInfo(std::string_view key) override {
        std::lock_guard lock(mu_);
        auto it = values_.find(std::string(key));
        return it == values_.end() ? "" : it->second;
    }
    void SetUpdateInfo(std::string_view key, std::string_view value) override {
        std::lock_guard lock(mu_);
        values_[std::string(key)] = value;
    }

private:
    std::mutex mu_;
    std::map<std::string, std::string> values_;
};

}  // namespace tlk::test
