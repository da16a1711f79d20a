// The suggested name of a saved list: what the page proposes, minus what a file name cannot hold.
#pragma once

#include <string>
#include <string_view>

namespace tarnovel::exporting {

// `stem` without the characters Windows or Linux refuse in a name (< > : " / \ | ? * and control
// characters), without the direction marks that could disguise its extension, trimmed of spaces and
// dots at its ends, cut to a length every file system takes, then `extension` (with its dot). A stem
// left empty becomes "Tarnovel"; one that names a Windows device (CON, NUL.txt, COM1, ...) gets a "_"
// in front.
std::string safeFileName(std::string_view stem, std::string_view extension);

// A whole name as a download suggests it (the native windows' save dialogs start from it): the stem as
// above; the extension kept when it is a plain one (a dot and up to eight ASCII letters or digits).
std::string safeFileName(std::string_view name);

}  // namespace tarnovel::exporting
