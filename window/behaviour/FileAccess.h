// Whole files for the form's import and export, named by UTF-8 paths on
// every system, with the messages their failures show.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace batchping {

// An item file larger than this is refused rather than read.
inline constexpr std::uint64_t kMaxItemFileBytes = 64 << 20;

// The bytes of an item file; nullopt with the message why not
// ("无法读取 PATH：REASON").
std::optional<std::string> ReadItemFile(const std::string& path, std::string& message);

// Writes text to path as a whole: the old file stays until the new one is
// complete. False with the message why not ("无法写入 PATH：REASON").
bool WriteWholeFile(const std::string& path, const std::string& text, std::string& message);

}  // namespace batchping
