#pragma once
// Auth_SrvUserDevice: one hardware device registered to the signed-in
// account, named by the decimal text of its "id", filled from one element of
// the web API's device list. Its fourteen properties are read-only; Update
// notifies each property whose value changed.

#include "tree/ZovSrv_Object.h"

#include <array>
#include <cstdint>
#include <string>
#include <variant>

class Auth_SrvUserDevice : public ZovSrv_Object {
public:
    static constexpr std::size_t kNumProperties = 14;

    explicit Auth_SrvUserDevice(const ZovJsonValue& record);

    // Sets every property from the record; a member that is missing or of
    // another type gives 0 or the empty text.
    void Update(const ZovJsonValue& record);
    [[nodiscard]] int32_t GetID() const;

    std::string GetName() const override;
    std::string GetType() const override;
    bool GetPropertyValue(const std::string& name, ZovJsonValue& out,
                          ZovJsonAllocator& allocator) override;
    void GetPropertyNames(std::vector<std::string>& names) override;
    bool IsPropertyReadOnly(const std::string& name) override;

private:
    using Value = std::variant<int32_t, std::string>;
    std::array<Value, kNumProperties> mValues;
};
