/*
 * Checks the sample files that sit beside the test executable, without any widget. The PDF test
 * follows the `startxref` offset to the cross-reference table. It then checks that each in-use
 * entry's ten-digit offset lands on that object's `N 0 obj` header, and that the trailer and page
 * tree describe a single page. The image test opens each picture with `QImageReader`, then checks
 * the detected format, the decoded size and a file-size ceiling.
 */
#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

// Resolves the name against the executable's directory, not the working directory. A failed open
// is only a non-fatal expectation, so the test goes on and its later checks fail on the content.
QByteArray ReadSample(const char* Name) {
    QFile f(QCoreApplication::applicationDirPath() + "/" + Name);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << Name;
    return f.readAll();
}

// The PDF sample is one page, and its cross-reference table points at each
// object's first byte, so that readers need not rebuild it.
TEST(SamplesTest, PdfIsOnePageWithACorrectCrossReferenceTable) {
    const QByteArray pdf = ReadSample("Danfe.pdf");
    ASSERT_TRUE(pdf.startsWith("%PDF-1."));
    ASSERT_TRUE(pdf.endsWith("%%EOF\n"));

    // The `$` anchor and the trailing `%%EOF` tie the match to the last `startxref` in the file.
    // The captured digits are the byte offset of the table.
    const QRegularExpression startxref("startxref\n(\\d+)\n%%EOF\n$");
    // `fromLatin1` maps each byte to one character, so the binary content can be searched as text.
    const auto start = startxref.match(QString::fromLatin1(pdf));
    ASSERT_TRUE(start.hasMatch());
    const qsizetype xref = start.captured(1).toLongLong();
    ASSERT_EQ(pdf.mid(xref, 5), "xref\n");

    // After splitting, `lines[0]` is `xref`, `lines[1]` the subsection header `first count`, and
    // `lines[2]` the entry for object 0. Object n's entry is `lines[2 + n]`.
    const QList<QByteArray> lines = pdf.mid(xref).split('\n');
    ASSERT_GT(lines.size(), 3);
    const QList<QByteArray> header = lines[1].split(' ');
    ASSERT_EQ(header.size(), 2);
    const int count = header[1].toInt();
    ASSERT_GT(count, 1);
    EXPECT_EQ(lines[2], "0000000000 65535 f ");
    // Object 0 is the free-list head checked above, so the loop starts at 1. With a count of 4 it
    // checks objects 1 to 3.
    for (int object = 1; object < count; ++object) {
        SCOPED_TRACE(object);
        const QByteArray& entry = lines[2 + object];
        ASSERT_EQ(entry.size(), 19); // 20 bytes with its line feed
        ASSERT_TRUE(entry.endsWith(" 00000 n "));
        const qsizetype offset = entry.left(10).toLongLong();
        // The length is the object number's digit count plus six for ` 0 obj`. Object 12, for
        // example, compares 8 bytes against `12 0 obj`.
        EXPECT_EQ(pdf.mid(offset, QByteArray::number(object).size() + 6),
                  QByteArray::number(object) + " 0 obj");
    }
    // The trailer's `/Size` must equal the table's count, and the root must be object 1.
    EXPECT_TRUE(pdf.contains("trailer\n<< /Size " + QByteArray::number(count) + " /Root 1 0 R"));
    EXPECT_TRUE(pdf.contains("/Type /Pages /Kids [3 0 R] /Count 1"));
    EXPECT_EQ(pdf.count("/Type /Page "), 1);
}

TEST(SamplesTest, ImagesDecodeInTheirFormats) {
    struct Case {
        const char* name;
        QByteArray format;
    };
    // The expected strings are the format names that `QImageReader` reports for the file it opens.
    for (const Case& c : {Case{"modelo.png", "png"}, Case{"modelo.jpg", "jpeg"}}) {
        SCOPED_TRACE(c.name);
        QImageReader reader(QCoreApplication::applicationDirPath() + "/" + c.name);
        EXPECT_EQ(reader.format(), c.format);
        const QImage image = reader.read();
        ASSERT_FALSE(image.isNull()) << reader.errorString().toStdString();
        EXPECT_EQ(image.size(), QSize(240, 140));
        // Each sample must stay under 16 KiB, i.e. 16384 bytes.
        EXPECT_LT(ReadSample(c.name).size(), 16 * 1024);
    }
}

} // namespace
