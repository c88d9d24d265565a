#pragma once

#include <QByteArray>
#include <QString>

// What a click on a banner opens.
namespace BannerLink {

// The stored link as it is, blanks included; empty (nothing to open) when the
// link is blank, or when it is not an http or https address, since a remote
// feed must not make the desktop open local files or start programs.
QString clickTarget(const QByteArray &link);

} // namespace BannerLink
