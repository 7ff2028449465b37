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

// Text after the byte-order mark. A file's UTF-8 text loses one more U+FEFF
// at its start, as QString::fromUtf8 drops it; one further on is text.
QString decodeContent(const QByteArray& content, TextEncoding encoding, bool fileStart) {
    switch (encoding) {
        case TextEncoding::Ansi: return codepage::fromAnsi(content);
        case TextEncoding::Utf8: {
            if (fileStart) return QString::fromUtf8(content);
            // Stateless, as fromUtf8 is: a character cut short by the file's end is replaced, not held back.
            QStringDecoder decoder(QStringConverter::Utf8,
                                   QStringConverter::Flag::ConvertInitialBom | QStringConverter::Flag::Stateless);
            return decoder.decode(content);
        }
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

// Where the bytes can be cut after a whole line: after the last line break,
// unless that is a CR at the very end, which an LF in the next block may
// complete. 0 when there is no such place.
qsizetype cutAfterLastBreak(const QByteArray& bytes, TextEncoding encoding) {
    const qsizetype unit = isUtf16(encoding) ? 2 : 1;
    const qsizetype units = bytes.size() / unit;
    const auto* data = reinterpret_cast<const uchar*>(bytes.constData());
    for (qsizetype i = units - 1; i >= 0; --i) {
        char16_t character = data[i * unit];
        if (encoding == TextEncoding::Utf16LittleEndian) character = qFromLittleEndian<char16_t>(data + i * unit);
        if (encoding == TextEncoding::Utf16BigEndian) character = qFromBigEndian<char16_t>(data + i * unit);
        if (character == u'\n' || (character == u'\r' && i < units - 1)) return (i + 1) * unit;
    }
    return 0;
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
    return decodeContent(fileBytes.sliced(byteOrderMark(encoding).size()), encoding, true);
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

bool LineCursor::next(QStringView& line, bool& ended) {
    const qsizetype size = text_.size();
    if (at_ >= size) return false;
    const QChar* const begin = text_.data();
    for (qsizetype i = at_; i < size; ++i) {
        const char16_t character = begin[i].unicode();
        if (character != u'\r' && character != u'\n') continue;
        line = text_.sliced(at_, i - at_);
        ended = true;
        if (character == u'\r' && i + 1 < size && begin[i + 1] == u'\n') ++i;
        at_ = i + 1;
        return true;
    }
    line = text_.sliced(at_);
    ended = false;
    at_ = size;
    return true;
}

TextFileLines::TextFileLines(QIODevice& file, qint64 blockBytes) : file_(file), blockBytes_(std::max<qint64>(1, blockBytes)) {}

bool TextFileLines::next(QStringView& line, bool& ended) {
    while (!cursor_.next(line, ended)) {
        if (!decodeMore()) return false;
    }
    return true;
}

bool TextFileLines::decodeMore() {
    for (;;) {
        if (atEnd_ && pending_.isEmpty()) return false;
        if (!atEnd_) {
            const qsizetype had = pending_.size();
            pending_.resize(had + blockBytes_);
            const qint64 read = file_.read(pending_.data() + had, blockBytes_);
            if (read < 0) {
                outcome_ = FileOutcome::failure(file_.errorString());
                pending_.clear();
                atEnd_ = true;
                return false;
            }
            pending_.resize(had + read);
            if (read == 0) atEnd_ = true;
        }
        if (!started_) {
            // The mark, when there is one, names the encoding.
            if (pending_.size() < 3 && !atEnd_) continue;
            encoding_ = encodingOf(pending_);
            pending_.remove(0, byteOrderMark(encoding_).size());
            started_ = true;
        }
        const qsizetype cut = atEnd_ ? pending_.size() : cutAfterLastBreak(pending_, encoding_);
        if (cut == 0) continue;
        text_ = decodeContent(pending_.first(cut), encoding_, !decodedAny_);
        decodedAny_ = true;
        pending_.remove(0, cut);
        cursor_ = LineCursor(text_);
        return true;
    }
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
