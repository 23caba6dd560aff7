// The start-up of the texts; see LanguageStartup.h.
#include "foundation/texts/LanguageStartup.h"

#include "foundation/texts/MessageTable.h"
#include "foundation/texts/ResDll.h"

namespace nv {

void startLanguage()
{
    LoadMessages();
    LoadResStrings();
}

} // namespace nv
