#include "account/password_digest.h"

#include <QCryptographicHash>

namespace norvik {

QString passwordDigest(const QString& password) {
    QByteArray bytes;
    bytes.reserve(password.size());
    for (QChar unit : password) bytes.append(unit.unicode() < 128 ? static_cast<char>(unit.unicode()) : '?');
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex().toUpper());
}

}  // namespace norvik
