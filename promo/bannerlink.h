#pragma once

#include <QByteArray>
#include <QUrl>

// What a click on a banner opens.
namespace BannerLink {

// The stored link without the blanks and control characters around it, as
// an address, when that is an http or https address with a host; otherwise
// an empty address: nothing to open, since a remote feed must not make the
// desktop open local files or start programs. The address returned is the
// one that was checked, and is what the click opens.
QUrl clickTarget(const QByteArray &link);

} // namespace BannerLink
