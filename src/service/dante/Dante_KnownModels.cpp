/*
 * Turns the model ids set at build time into a table of id, name and device type.
 * Dante_BuildKnownModels passes each row's text through Dante_ParseModelId and keeps the rows that
 * parse, in the order written.
 */
#include "service/dante/Dante_KnownModels.h"

#include "service/dante/Dante_DeviceInfo.h"

#ifndef ZOV_DANTE_MODEL_ID_R4Q
#define ZOV_DANTE_MODEL_ID_R4Q ""
#endif
#ifndef ZOV_DANTE_MODEL_ID_T6K
#define ZOV_DANTE_MODEL_ID_T6K ""
#endif
#ifndef ZOV_DANTE_MODEL_ID_V38N
#define ZOV_DANTE_MODEL_ID_V38N ""
#endif

std::optional<std::array<uint8_t, 8>> Dante_ParseModelId(const std::string& hex)
{
    if (hex.size() != 16)
        return std::nullopt;
    std::array<uint8_t, 8> id{};
    for (size_t i = 0; i < 16; ++i) {
        const char c = hex[i];
        int digit = 0;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return std::nullopt;
        // Each digit pushes the previous one into the high half of its byte: for "4F", the byte is
        // 0x04 after the first digit and 0x4F after the second.
        id[i / 2] = static_cast<uint8_t>(id[i / 2] << 4 | digit);
    }
    return id;
}

Dante_KnownModels Dante_BuildKnownModels()
{
    const struct {
        const char* id;
        const char* name;
        int32_t type;
    } rows[] = {
        {ZOV_DANTE_MODEL_ID_R4Q, "Tarvik r4q", Dante_DeviceInfo::kR4Q},
        {ZOV_DANTE_MODEL_ID_T6K, "Tarvik t6k", Dante_DeviceInfo::kT6K},
        {ZOV_DANTE_MODEL_ID_V38N, "Tarvik v38N", Dante_DeviceInfo::kV38N},
    };
    Dante_KnownModels table;
    // A row that does not parse is dropped silently, so the table can be shorter than the list, or
    // empty.
    for (const auto& row : rows)
        if (const auto id = Dante_ParseModelId(row.id))
            table.push_back({*id, row.name, row.type});
    return table;
}
