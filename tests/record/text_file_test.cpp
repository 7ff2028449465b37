#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>

#include "record/text_file.h"
#include "record_test_files.h"

using namespace norvik;
using namespace norvik::testing;

namespace {

const TextEncoding kAllEncodings[] = {TextEncoding::Ansi, TextEncoding::Utf8, TextEncoding::Utf16LittleEndian,
                                      TextEncoding::Utf16BigEndian};

TEST(TextFileLines, EndAtCrLfLfOrCrAndAFinalBreakAddsNoLine) {
    const struct {
        QString text;
        QStringList lines;
    } cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\nb", {"a", "b"}},
        {"a\rb\r", {"a", "b"}},
        {"a\r\n\r\nb", {"a", "", "b"}},
        {"\r\n", {""}},
        {"a\n\rb", {"a", "", "b"}},
        {"a\r\r\nb\n\n", {"a", "", "b", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(splitLines(c.text), c.lines);
    }
}

// Every line read a block at a time, with whether it ended.
QStringList blockLines(const QByteArray& bytes, qint64 blockBytes, QList<bool>* endings = nullptr) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    TextFileLines lines(buffer, blockBytes);
    QStringList read;
    QStringView line;
    bool ended = false;
    while (lines.next(line, ended)) {
        read << line.toString();
        if (endings) *endings << ended;
    }
    EXPECT_TRUE(lines.outcome().ok);
    return read;
}

// Read a block at a time, a file gives the lines it gives read whole, however
// the blocks cut it: a CR LF across two blocks, a character of two or four
// bytes, a U+FEFF that starts a later line, a byte GBK has no character for.
TEST(TextFileLines, ReadABlockAtATimeTheyAreTheLinesOfTheWholeFile) {
    const QString text = QStringLiteral("时间,纬度\r\n2024/5/2 4:00:00,36.1\r\n\uFEFF中\r\r\n𝄞 x\n\nlast");
    QList<QByteArray> files;
    for (const TextEncoding encoding : kAllEncodings) {
        files << fileBytes(text, encoding) << fileBytes(text + "\r\n", encoding) << fileBytes(text + "\r", encoding);
    }
    // Marks and a character cut short; bytes GBK has no character for; odd bytes of UTF-16.
    files << QByteArray::fromHex("efbbbfefbbbf610d0aefbbbfe4b80d0a62") << QByteArray::fromHex("61810d0afffe620d")
          << QByteArray::fromHex("fffe61000d000a0062") << QByteArray::fromHex("fffe") << QByteArray::fromHex("efbbbf610d0ae5") << QByteArray();
    for (const QByteArray& file : files) {
        const QStringList whole = splitLines(decodeText(file));
        for (const qint64 block : {1, 2, 3, 5, 7, 64, 1 << 20}) {
            QList<bool> endings;
            EXPECT_EQ(blockLines(file, block, &endings), whole) << file.toHex().toStdString() << " in blocks of " << block;
            const QString decoded = decodeText(file);
            const bool lastEnded = decoded.endsWith(u'\n') || decoded.endsWith(u'\r');
            for (qsizetype i = 0; i < endings.size(); ++i) {
                EXPECT_EQ(endings[i], i + 1 < endings.size() || lastEnded) << file.toHex().toStdString() << " line " << i;
            }
        }
    }
}

// Gives its bytes, then fails as a disk would.
class FailingDevice final : public QIODevice {
public:
    explicit FailingDevice(QByteArray bytes) : bytes_(std::move(bytes)) { open(QIODevice::ReadOnly); }

protected:
    qint64 readData(char* data, qint64 most) override {
        if (at_ >= bytes_.size()) {
            setErrorString(QStringLiteral("输入/输出错误"));
            return -1;
        }
        const qint64 count = std::min<qint64>(most, bytes_.size() - at_);
        std::copy_n(bytes_.constData() + at_, count, data);
        at_ += count;
        return count;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray bytes_;
    qint64 at_ = 0;
};

TEST(TextFileLines, AFileThatCannotBeReadToItsEndSaysWhy) {
    FailingDevice device("a\r\nb\r\nc");
    TextFileLines lines(device, 4);
    QStringList read;
    QStringView line;
    bool ended = false;
    while (lines.next(line, ended)) read << line.toString();
    EXPECT_EQ(read, QStringList({"a", "b"}));  // "c" may have had more after it
    EXPECT_FALSE(lines.outcome().ok);
    EXPECT_EQ(lines.outcome().error, "输入/输出错误");
}

TEST(TextFileLoad, ByteOrderMarkChoosesTheDecodingOtherwiseAnsi) {
    QTemporaryDir folder;
    const QString text = QStringLiteral("时间,纬度\r\n2024/5/1,36.665327\r\n");
    for (const TextEncoding encoding : kAllEncodings) {
        SCOPED_TRACE(encodingName(encoding));
        const QString path = folder.filePath("lines.csv");
        ASSERT_TRUE(writeBytes(path, fileBytes(text, encoding)));
        const TextLines loaded = loadTextLines(path);
        ASSERT_TRUE(loaded.outcome.ok) << loaded.outcome.error.toStdString();
        EXPECT_EQ(loaded.encoding, encoding);
        EXPECT_EQ(loaded.lines, QStringList({"时间,纬度", "2024/5/1,36.665327"}));
    }
}

TEST(TextFileLoad, FailureCarriesTheSystemReason) {
    QTemporaryDir folder;
    const TextLines missing = loadTextLines(folder.filePath("missing.csv"));
    EXPECT_FALSE(missing.outcome.ok);
    EXPECT_EQ(missing.outcome.error, systemReason(ENOENT));
    EXPECT_TRUE(missing.lines.isEmpty());

    const TextLines folderInstead = loadTextLines(folder.path());
    EXPECT_FALSE(folderInstead.outcome.ok);
    EXPECT_FALSE(folderInstead.outcome.error.isEmpty());
}

TEST(TextFileAppend, NewFileIsAnsiWithoutMarkHeaderFirst) {
    QTemporaryDir folder;
    const QString path = folder.filePath("new.csv");
    ASSERT_TRUE(appendLine(path, "1,2.50,是", "时间,距离(米),是否有效").ok);
    EXPECT_EQ(readBytes(path),
              QByteArray("\xCA\xB1\xBC\xE4,\xBE\xE0\xC0\xEB(\xC3\xD7),\xCA\xC7\xB7\xF1\xD3\xD0\xD0\xA7\r\n"
                         "1,2.50,\xCA\xC7\r\n"));
    ASSERT_TRUE(appendLine(path, "2,0.00,否", "时间,距离(米),是否有效").ok);
    EXPECT_EQ(loadTextLines(path).lines, QStringList({"时间,距离(米),是否有效", "1,2.50,是", "2,0.00,否"}));

    const QString withoutHeader = folder.filePath("plain.txt");
    ASSERT_TRUE(appendLine(withoutHeader, "only").ok);
    EXPECT_EQ(readBytes(withoutHeader), QByteArray("only\r\n"));
}

TEST(TextFileAppend, ExistingFileKeepsItsEncodingAndGetsALineBreakFirstWhenMissing) {
    QTemporaryDir folder;
    const QString path = folder.filePath("kept.csv");
    const QString row = QStringLiteral("2024/5/2 4:00:00,36.665327,N,是");
    for (const TextEncoding encoding : kAllEncodings) {
        for (const QString& ending : {QStringLiteral("\r\n"), QStringLiteral("\n"), QStringLiteral("\r"), QString()}) {
            SCOPED_TRACE(std::string(encodingName(encoding)) + " ending " +
                         QString::number(ending.size()).toStdString());
            const QString existing = QStringLiteral("时间,纬度\r\n1,北") + ending;
            ASSERT_TRUE(writeBytes(path, fileBytes(existing, encoding)));
            const FileOutcome outcome = appendLine(path, row, QStringLiteral("never written"));
            ASSERT_TRUE(outcome.ok) << outcome.error.toStdString();
            const QString breakFirst = ending.isEmpty() ? QStringLiteral("\r\n") : QString();
            EXPECT_EQ(readBytes(path), fileBytes(existing + breakFirst + row + "\r\n", encoding));
        }
    }
}

TEST(TextFileAppend, EmptyOrMarkOnlyFileTakesTheLineWithoutBreakOrHeader) {
    QTemporaryDir folder;
    const QString path = folder.filePath("empty.csv");
    for (const TextEncoding encoding : kAllEncodings) {
        SCOPED_TRACE(encodingName(encoding));
        ASSERT_TRUE(writeBytes(path, fileBytes(QString(), encoding)));
        ASSERT_TRUE(appendLine(path, "a,b", "header").ok);
        EXPECT_EQ(readBytes(path), fileBytes("a,b\r\n", encoding));
    }
}

TEST(TextFileAppend, FailureGivesTheSystemReasonAndCreatesNothing) {
    QTemporaryDir folder;
    ASSERT_TRUE(writeBytes(folder.filePath("plain-file"), "x"));
    ASSERT_TRUE(QDir(folder.path()).mkdir("a-folder"));
    const struct {
        const char* path;
        int error;
    } cases[] = {
        {"plain-file/under.csv", ENOTDIR},
        {"a-folder", EISDIR},
        {"no-such-folder/x.csv", ENOENT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const QString path = folder.filePath(c.path);
        const FileOutcome line = appendLine(path, "row", "header");
        EXPECT_FALSE(line.ok);
        EXPECT_EQ(line.error, systemReason(c.error));
        const FileOutcome bytes = appendBytes(path, "row\r\n");
        EXPECT_FALSE(bytes.ok);
        EXPECT_EQ(bytes.error, systemReason(c.error));
    }
    EXPECT_EQ(readBytes(folder.filePath("plain-file")), QByteArray("x"));
    EXPECT_FALSE(QFile::exists(folder.filePath("no-such-folder")));
}

TEST(TextFileAppend, BytesGoAfterWhateverTheFileHolds) {
    QTemporaryDir folder;
    const QString path = folder.filePath("bytes.txt");
    ASSERT_TRUE(appendBytes(path, "first").ok);
    ASSERT_TRUE(appendBytes(path, "\r\nsecond\r\n").ok);
    EXPECT_EQ(readBytes(path), QByteArray("first\r\nsecond\r\n"));
}

}  // namespace
