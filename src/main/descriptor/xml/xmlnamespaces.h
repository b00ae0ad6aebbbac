#pragma once

#include <QString>

// Namespace URIs of the maker's XML formats.
namespace XmlNamespaces {
// The host under which the maker's namespace URIs are named.
inline const QString makerHost = QStringLiteral("http://www.torvi.sk");
// The default namespace of launch descriptors and their offline copies.
inline const QString ozlo = makerHost + QStringLiteral("/ep/products/movanta/ozlo/v1.0");
// The installation record that the native-messaging host reads.
inline const QString installation = makerHost + QStringLiteral("/ep/products/movanta/configuration/installation/v1.0");
// The proxy settings shared by the maker's programs.
inline const QString network = makerHost + QStringLiteral("/commons/configuration/network/v1.0");
} // namespace XmlNamespaces
