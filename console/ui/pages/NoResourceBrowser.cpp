// See NoResourceBrowser.h.
#include "console/ui/pages/NoResourceBrowser.h"

namespace nv {

// Clicked links are neither followed nor opened outside; they only emit anchorClicked for the
// owner to handle.
NoResourceBrowser::NoResourceBrowser(QWidget* parent) : QTextBrowser(parent)
{
    setOpenLinks(false);
    setOpenExternalLinks(false);
}

QVariant NoResourceBrowser::loadResource(int type, const QUrl& name)
{
    Q_UNUSED(type);
    Q_UNUSED(name);
    // Every resource request of any type or address gets an empty QVariant, so nothing is fetched.
    return QVariant();
}

} // namespace nv
