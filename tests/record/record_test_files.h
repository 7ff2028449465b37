#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringEncoder>

#include <ostream>

#include "net/codepage.h"
#include "record/text_file.h"

// Readable failure messages for texts.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace norvik::testing {

inline QByteArray readBytes(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

inline bool writeBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// What a file in `encoding` holding `text` looks like on disk, built with Qt's
// own encoders rather than the code under test.
inline QByteArray fileBytes(const QString& text, TextEncoding encoding) {
    switch (encoding) {
        case TextEncoding::Ansi: return codepage::toAnsi(text);
        case TextEncoding::Utf8: return QByteArray("\xEF\xBB\xBF") + text.toUtf8();
        case TextEncoding::Utf16LittleEndian: {
            QStringEncoder encoder(QStringConverter::Utf16LE, QStringConverter::Flag::WriteBom);
            return encoder.encode(text);
        }
        case TextEncoding::Utf16BigEndian: {
            QStringEncoder encoder(QStringConverter::Utf16BE, QStringConverter::Flag::WriteBom);
            return encoder.encode(text);
        }
    }
    return {};
}

inline const char* encodingName(TextEncoding encoding) {
    switch (encoding) {
        case TextEncoding::Ansi: return "ANSI";
        case TextEncoding::Utf8: return "UTF-8";
        case TextEncoding::Utf16LittleEndian: return "UTF-16 LE";
        case TextEncoding::Utf16BigEndian: return "UTF-16 BE";
    }
    return "?";
}

inline QString systemReason(int error) { return qt_error_string(error); }

}  // namespace norvik::testing
