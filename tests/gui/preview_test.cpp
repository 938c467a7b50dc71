#include "preview_test.h"

#include <QBuffer>
#include <QImage>
#include <QTest>

#include "preview.h"

namespace quendel::gui::test {

namespace {

QByteArray Encoded(const QImage& picture, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, format);
    return bytes;
}

// A picture whose every pixel tells where it is, so that a wrong or shifted read shows.
QImage Pattern(int width, int height)
{
    QImage picture(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            picture.setPixel(x, y, qRgb(x * 255 / width, y * 255 / height, (x * 7 + y * 13) % 256));
    return picture;
}

QString FirstLine(const QString& text) { return text.section(QLatin1Char('\n'), 0, 0); }

const QString kBinaryFirstLine =
    QStringLiteral("00000000  00 01 02 03 04 05 06 07  08 09 0a 0b 0c 0d 0e 0f  |................|");

} // namespace

void PreviewTest::bytesBecomePictureTextOrHex_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<qulonglong>("size"); // the file's, bytes.size() when 0
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("headline");
    QTest::addColumn<QString>("firstLine"); // of the text or the dump
    QTest::addColumn<int>("lines");         // line breaks in the text or the dump
    QTest::addColumn<QImage>("picture");

    const auto picture = static_cast<int>(gui::Preview::Kind::Picture);
    const auto text = static_cast<int>(gui::Preview::Kind::Text);
    const auto hex = static_cast<int>(gui::Preview::Kind::Hex);
    const auto nothing = static_cast<int>(gui::Preview::Kind::Nothing);
    const QImage png = Pattern(64, 48);
    const QImage bmp = Pattern(5, 3);
    QByteArray counting;
    for (int i = 0; i < 256; ++i)
        counting += static_cast<char>(i);

    QTest::newRow("png") << Encoded(png, "PNG") << 0ULL << picture << "Picture, PNG, 64 x 48" << "" << 0 << png;
    // Named by its content: a reader of the name alone would not know it.
    QTest::newRow("bmp") << Encoded(bmp, "BMP") << 0ULL << picture << "Picture, BMP, 5 x 3" << "" << 0 << bmp;
    QTest::newRow("utf-8") << QStringLiteral("Grüße\r\n\tzweite Zeile\n").toUtf8() << 0ULL << text
                           << "Text, 23 bytes" << "Grüße\r" << 2 << QImage();
    QTest::newRow("utf-8 with its mark") << QByteArray("\xEF\xBB\xBF" "abc") << 0ULL << text << "Text, 6 bytes"
                                         << "abc" << 0 << QImage();
    QTest::newRow("utf-16le with its mark") << QByteArray("\xFF\xFEh\0\xE9\0\n\0", 8) << 0ULL << text
                                            << "Text, 8 bytes" << "hé" << 1 << QImage();
    QTest::newRow("utf-16be with its mark") << QByteArray("\xFE\xFF\0h\0\xE9", 6) << 0ULL << text
                                            << "Text, 6 bytes" << "hé" << 0 << QImage();
    // The first byte of "é" ends what was read: the character goes on past the cut.
    QTest::newRow("utf-8 cut inside a character") << QByteArray("ab\xC3") << 10ULL << text
                                                  << "Text, first 3 bytes of 10 bytes" << "ab" << 0 << QImage();
    // The same bytes are the whole file: a character without its end is no text.
    QTest::newRow("utf-8 broken at its end") << QByteArray("ab\xC3") << 0ULL << hex << "Hex, 3 bytes"
                                             << QStringLiteral("00000000  61 62 c3") + QString(42, u' ') +
                                                    QStringLiteral("|ab.|")
                                             << 1 << QImage();
    QTest::newRow("a NUL") << QByteArray("abc\0def", 7) << 0ULL << hex << "Hex, 7 bytes"
                           << QStringLiteral("00000000  61 62 63 00 64 65 66") + QString(30, u' ') +
                                  QStringLiteral("|abc.def|")
                           << 1 << QImage();
    QTest::newRow("many control characters") << QByteArray("a\x01" "b\x02" "c\x03" "d\x04") << 0ULL << hex
                                             << "Hex, 8 bytes"
                                             << QStringLiteral("00000000  61 01 62 02 63 03 64 04") +
                                                    QString(27, u' ') + QStringLiteral("|a.b.c.d.|")
                                             << 1 << QImage();
    QTest::newRow("binary") << counting << 0ULL << hex << "Hex, 256 bytes" << kBinaryFirstLine << 16 << QImage();
    QTest::newRow("binary cut at the hex limit") << counting.repeated(400) << 3ULL * 1024 * 1024 << hex
                                                 << "Hex, first 64 KiB of 3 MiB" << kBinaryFirstLine << 4096
                                                 << QImage();
    QTest::newRow("text cut at the text limit")
        << QByteArray("a\n").repeated(600 * 1024) << 3355443ULL << text << "Text, first 1 MiB of 3.2 MiB" << "a"
        << 512 * 1024 << QImage();
    QTest::newRow("a picture's signature, then noise")
        << QByteArray("\x89PNG\r\n\x1A\n\x01\x02\x03") << 0ULL << hex << "Hex, 11 bytes"
        << QStringLiteral("00000000  89 50 4e 47 0d 0a 1a 0a  01 02 03") + QString(17, u' ') +
               QStringLiteral("|.PNG.......|")
        << 1 << QImage();
    QTest::newRow("empty") << QByteArray() << 0ULL << nothing << "Empty file" << "" << 0 << QImage();
}

void PreviewTest::bytesBecomePictureTextOrHex()
{
    QFETCH(QByteArray, bytes);
    QFETCH(qulonglong, size);
    QFETCH(int, kind);
    QFETCH(QString, headline);
    QFETCH(QString, firstLine);
    QFETCH(int, lines);
    QFETCH(QImage, picture);

    const gui::Preview preview = MakePreview(bytes, size != 0 ? size : static_cast<qulonglong>(bytes.size()));
    QCOMPARE(static_cast<int>(preview.kind), kind);
    QCOMPARE(preview.headline, headline);
    QVERIFY(preview.warning.isEmpty());
    if (!picture.isNull()) {
        QCOMPARE(preview.picture.convertToFormat(QImage::Format_RGB32), picture);
        return;
    }
    QVERIFY(preview.picture.isNull());
    QCOMPARE(FirstLine(preview.text), firstLine);
    QCOMPARE(preview.text.count(QLatin1Char('\n')), lines);
}

} // namespace quendel::gui::test
