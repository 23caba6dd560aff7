// A text browser that loads nothing by itself: no pictures, style sheets or other documents, neither
// from the network nor from local files, so an outside page shown in it cannot reach anything.
#pragma once

#include <QTextBrowser>

namespace nv {

class NoResourceBrowser : public QTextBrowser
{
    Q_OBJECT
public:
    explicit NoResourceBrowser(QWidget* parent = nullptr);

    QVariant loadResource(int type, const QUrl& name) override;
};

} // namespace nv
