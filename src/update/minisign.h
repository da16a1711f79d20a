// Checking a release against its minisign signature: the prehashed algorithm only, with the key id,
// the file's signature, and the signature over the trusted comment, which must name a newer version.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.h"

namespace tarnovel::update {

// Checks `file` against the text of its .minisig file, the public key (the base64 key line of a
// minisign public key file, or the whole file) and the program's own version. The error says why
// the file is not accepted.
Status verifyRelease(const std::filesystem::path& file, std::string_view signature, std::string_view publicKey,
                     std::string_view ownVersion);

}  // namespace tarnovel::update
