#include "record/text_file.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QtEndian>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "net/codepage.h"

namespace norvik {

namespace {

const QByteArray kUtf8Mark("\xEF\xBB\xBF", 3);
const QByteArray kUtf16LittleEndianMark("\xFF\xFE", 2);
const QByteArray kUtf16BigEndianMark("\xFE\xFF", 2);
const QString kLineBreak = QStringLiteral("\r\n");

bool isUtf16(TextEncoding encoding) {
    return encoding == TextEncoding::Utf16LittleEndian || encoding == TextEncoding::Utf16BigEndian;
}

// fsync reaches the file's data; a file just created also needs its folder's
// entry on disk, or a crash can lose the whole file.
bool syncFolderOf(const QString& path) {
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    const int descriptor = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) return false;
    const bool synced = ::fsync(descriptor) == 0;
    ::close(descriptor);
    return synced;
}

// Writes at the end of an open file and waits until the bytes are on disk; on
// failure cuts the file back to its old length so no partial line stays.
FileOutcome writeDurably(QFile& file, const QByteArray& bytes) {
    const qint64 oldSize = file.size();
    if (!file.seek(oldSize)) return FileOutcome::failure(file.errorString());
    // Written by hand: QFile reports a write that stops part-way without the
    // system's reason.
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    int error = 0;
    while (left > 0 && error == 0) {
        const ssize_t written = ::write(file.handle(), data, static_cast<size_t>(left));
        if (written > 0) {
            data += written;
            left -= written;
        } else if (written == 0) {
            error = EIO;
        } else if (errno != EINTR) {
            error = errno;
        }
    }
    if (error == 0 && ::fsync(file.handle()) != 0) error = errno;
    if (error == 0) return FileOutcome::success();
    const QString reason = qt_error_string(error);
    file.resize(oldSize);
    return FileOutcome::failure(reason);
}

bool endsWithLineBreak(QFile& file, TextEncoding encoding) {
    const qint64 contentStart = byteOrderMark(encoding).size();
    const qint64 unit = isUtf16(encoding) ? 2 : 1;
    const qint64 size = file.size();
    if (size == contentStart) return true;  // nothing after the mark needs ending
    if (size - contentStart < unit || !file.seek(size - unit)) return false;
    const QByteArray last = file.read(unit);
    if (last.size() != unit) return false;
    char16_t character = static_cast<uchar>(last[0]);
    if (encoding == TextEncoding::Utf16LittleEndian) character = qFromLittleEndian<char16_t>(last.constData());
    if (encoding == TextEncoding::Utf16BigEndian) character = qFromBigEndian<char16_t>(last.constData());
    return character == u'\n' || character == u'\r';
}

FileOutcome createWithLine(QFile& file, const QString& line, const QString& header) {
    QString text;
    if (!header.isEmpty()) text = header + kLineBreak;
    text += line + kLineBreak;
    const FileOutcome written = writeDurably(file, encodeText(text, TextEncoding::Ansi));
    if (!written) {
        // An empty file would later be taken as existing and never get its header.
        file.remove();
        return written;
    }
    syncFolderOf(file.fileName());
    return written;
}

FileOutcome appendToExisting(const QString& path, const QString& line) {
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite | QIODevice::ExistingOnly | QIODevice::Unbuffered)) {
        return FileOutcome::failure(file.errorString());
    }
    const TextEncoding encoding = encodingOf(file.read(3));
    if (file.error() != QFileDevice::NoError) return FileOutcome::failure(file.errorString());
    QString text = line + kLineBreak;
    if (!endsWithLineBreak(file, encoding)) text.prepend(kLineBreak);
    return writeDurably(file, encodeText(text, encoding));
}

}  // namespace

TextEncoding encodingOf(const QByteArray& fileStart) {
    if (fileStart.startsWith(kUtf8Mark)) return TextEncoding::Utf8;
    if (fileStart.startsWith(kUtf16LittleEndianMark)) return TextEncoding::Utf16LittleEndian;
    if (fileStart.startsWith(kUtf16BigEndianMark)) return TextEncoding::Utf16BigEndian;
    return TextEncoding::Ansi;
}

QByteArray byteOrderMark(TextEncoding encoding) {
    switch (encoding) {
        case TextEncoding::Utf8: return kUtf8Mark;
        case TextEncoding::Utf16LittleEndian: return kUtf16LittleEndianMark;
        case TextEncoding::Utf16BigEndian: return kUtf16BigEndianMark;
        case TextEncoding::Ansi: break;
    }
    return {};
}

QByteArray encodeText(const QString& text, TextEncoding encoding) {
    switch (encoding) {
        case TextEncoding::Ansi: return codepage::toAnsi(text);
        case TextEncoding::Utf8: return text.toUtf8();
        case TextEncoding::Utf16LittleEndian:
        case TextEncoding::Utf16BigEndian: {
            QByteArray bytes(text.size() * 2, Qt::Uninitialized);
            auto* out = reinterpret_cast<uchar*>(bytes.data());
            for (const QChar character : text) {
                if (encoding == TextEncoding::Utf16LittleEndian) {
                    qToLittleEndian<char16_t>(character.unicode(), out);
                } else {
                    qToBigEndian<char16_t>(character.unicode(), out);
                }
                out += 2;
            }
            return bytes;
        }
    }
    return {};
}

QString decodeText(const QByteArray& fileBytes) {
    const TextEncoding encoding = encodingOf(fileBytes);
    const QByteArray content = fileBytes.sliced(byteOrderMark(encoding).size());
    switch (encoding) {
        case TextEncoding::Ansi: return codepage::fromAnsi(content);
        case TextEncoding::Utf8: return QString::fromUtf8(content);
        case TextEncoding::Utf16LittleEndian:
        case TextEncoding::Utf16BigEndian: {
            // The mark is gone already; a further U+FEFF is text and must stay.
            QStringDecoder decoder(
                encoding == TextEncoding::Utf16LittleEndian ? QStringConverter::Utf16LE : QStringConverter::Utf16BE,
                QStringConverter::Flag::ConvertInitialBom);
            return decoder.decode(content);
        }
    }
    return {};
}

QStringList splitLines(const QString& text) {
    QStringList lines;
    const QChar* const begin = text.constData();
    const qsizetype size = text.size();
    qsizetype lineStart = 0;
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t character = begin[i].unicode();
        if (character != u'\r' && character != u'\n') continue;
        lines.append(QString(begin + lineStart, i - lineStart));
        if (character == u'\r' && i + 1 < size && begin[i + 1] == u'\n') ++i;
        lineStart = i + 1;
    }
    if (lineStart < size) lines.append(QString(begin + lineStart, size - lineStart));
    return lines;
}

TextLines loadTextLines(const QString& path) {
    TextLines result;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        result.outcome = FileOutcome::failure(file.errorString());
        return result;
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        result.outcome = FileOutcome::failure(file.errorString());
        return result;
    }
    result.encoding = encodingOf(bytes);
    result.lines = splitLines(decodeText(bytes));
    return result;
}

FileOutcome appendLine(const QString& path, const QString& line, const QString& headerForNewFile) {
    QFile file(path);
    // Creating exclusively tells a new file from an existing one, which
    // decides whether the header is written.
    if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
        return createWithLine(file, line, headerForNewFile);
    }
    if (!QFileInfo::exists(path)) return FileOutcome::failure(file.errorString());
    return appendToExisting(path, line);
}

FileOutcome appendBytes(const QString& path, const QByteArray& bytes) {
    const bool existed = QFileInfo::exists(path);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
        return FileOutcome::failure(file.errorString());
    }
    const FileOutcome written = writeDurably(file, bytes);
    if (existed) return written;
    if (written) {
        syncFolderOf(path);
    } else {
        file.remove();
    }
    return written;
}

}  // namespace norvik
