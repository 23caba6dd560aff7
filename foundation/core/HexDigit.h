// The value of one hexadecimal digit, for the readers of hex text (scrambled passwords, escaped values
// in ini files, the \'hh of RTF): 0 to 15, or -1 for any other character.
#pragma once

namespace nv {

constexpr int hexDigitValue(char32_t c)
{
    if (c >= U'0' && c <= U'9')
        return int(c - U'0');
    if (c >= U'a' && c <= U'f')
        return int(c - U'a') + 10;
    if (c >= U'A' && c <= U'F')
        return int(c - U'A') + 10;
    return -1;
}

} // namespace nv
