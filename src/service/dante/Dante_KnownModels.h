#pragma once
// The maker's known Dante device models: the 8-byte model id the browser
// reads, the model name stored and the device type. The ids are build
// settings (ZOV_DANTE_MODEL_ID_*, 16 hex digits); a setting that is empty or
// not 16 hex digits gives no row.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct Dante_KnownModel {
    std::array<uint8_t, 8> id{};
    std::string modelName;
    int32_t deviceType = 0;
};

using Dante_KnownModels = std::vector<Dante_KnownModel>;

// The table of this build.
Dante_KnownModels Dante_BuildKnownModels();
// The id of 16 hex digits, or none.
std::optional<std::array<uint8_t, 8>> Dante_ParseModelId(const std::string& hex);
