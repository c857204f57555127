// File names as the messages show them.
//
// Takes: a name as the user or the disk gave it: any bytes.
// Gives: the name itself when it is printable text (valid UTF-8 without a control character);
// otherwise the name in the shell's $'...' quoting, as ls shows such names: every control
// character (C0, DEL and C1) and every byte that is not valid UTF-8 written as a backslash and
// three octal digits (\t, \n and \r by their letters), and a backslash or a quote escaped, so
// "a<ESC>b" is shown as $'a\033b'. Pasted back into a shell it is the same name again.
// Never: lets a byte through that could drive the terminal the message is shown on.
#pragma once

#include <string>
#include <string_view>

namespace reelquad {

std::string shown_name(std::string_view name);

}  // namespace reelquad
