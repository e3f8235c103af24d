/*
 * Checks the doc.kml text of an overview from its smallest parts up to the whole document. The
 * tests build OverviewPhoto values in memory with photo() and at(), so no image file is read.
 * documentOf() joins the pieces that writeOverviewDocument hands to its callback, and parseKml()
 * turns the result back into placemarks, styles and links that can be compared. Time stamps, the
 * time order and the thumbnails' entry names have tests of their own, because the document depends
 * on them.
 */
#include "conversion/overview/overview_document.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "conversion/kml/file_uri.h"
#include "kmz_reader.h"
#include "temp_dir.h"

namespace fotokml {
namespace {

// The whole doc.kml that writeOverviewDocument writes in pieces.
std::string documentOf(const std::string& name, const std::vector<OverviewPhoto>& photos,
                       bool track) {
    // The callback gets views, so each piece is copied into `text` at once. An empty piece counts
    // as a failure here, since joining alone would hide it.
    std::string text;
    writeOverviewDocument(name, photos, track, [&text](std::string_view piece) {
        EXPECT_FALSE(piece.empty());
        text += piece;
    });
    return text;
}

using testing::parseKml;

// The result is dereferenced without a check, so the fields must be ones that fromFieldsWithCarry
// accepts. The odd years 0 and 10000 pass through here too: it is timeStampText that has to turn
// them down.
LocalDateTime at(int year, int month, int day, int hour, int minute, int second) {
    return *LocalDateTime::fromFieldsWithCarry(year, month, day, hour, minute, second);
}

// Latitude comes before longitude here, the reverse of the order in KML coordinates. The UTC
// offset, direction and thumbnail keep their defaults, and a test that needs them sets them
// afterwards.
OverviewPhoto photo(std::string path, double latitude, double longitude, std::string name,
                    std::optional<LocalDateTime> time = std::nullopt) {
    OverviewPhoto p;
    p.path = std::move(path);
    p.placemark = {latitude, longitude, std::move(name)};
    p.captureTime = time;
    return p;
}

// isWellFormedXml takes a path, so the text goes through a file in a temporary folder. parseKml is
// not used for this check, as it serves to read the content.
bool wellFormed(const std::string& text) {
    testing::TempDir dir;
    testing::writeFile(dir.path() / "doc.kml", text);
    return testing::isWellFormedXml(dir.path() / "doc.kml");
}

TEST(TimeStampText, WithAndWithoutOffset) {
    // The offset is appended as it stands and the clock time is not converted: 16:05:09 stays
    // 16:05:09 with +02:00 as with -09:30.
    EXPECT_EQ(detail::timeStampText(at(2023, 7, 14, 16, 5, 9), std::string("+02:00")),
              "2023-07-14T16:05:09+02:00");
    EXPECT_EQ(detail::timeStampText(at(2023, 7, 14, 16, 5, 9), std::string("-09:30")),
              "2023-07-14T16:05:09-09:30");
    // No zone at all rather than a false "Z": the photo's local time.
    EXPECT_EQ(detail::timeStampText(at(2023, 7, 14, 16, 5, 9), std::nullopt),
              "2023-07-14T16:05:09");
    // The year is padded to four digits, so 987 becomes 0987.
    EXPECT_EQ(detail::timeStampText(at(987, 1, 2, 3, 4, 5), std::nullopt), "0987-01-02T03:04:05");
    // Years 0 and 10000 give no text at all, so the caller has to cope with a dated photo that has
    // no time stamp.
    EXPECT_EQ(detail::timeStampText(at(0, 1, 1, 0, 0, 0), std::nullopt), std::nullopt);
    EXPECT_EQ(detail::timeStampText(at(10000, 1, 1, 0, 0, 0), std::nullopt), std::nullopt);
}

// Photo c is from 2022 and f is one second before b and e. Those two share 16:05:09 and so keep
// their list order, and a and d have no time and follow last, again in list order. That gives
// "cfbead".
TEST(InTimeOrder, ByCaptureTimeThenListOrderAndUndatedLast) {
    std::vector<OverviewPhoto> photos = {
        photo("/a", 0, 0, "a"),
        photo("/b", 0, 0, "b", at(2023, 7, 14, 16, 5, 9)),
        photo("/c", 0, 0, "c", at(2022, 12, 31, 23, 59, 59)),
        photo("/d", 0, 0, "d"),
        photo("/e", 0, 0, "e", at(2023, 7, 14, 16, 5, 9)),
        photo("/f", 0, 0, "f", at(2023, 7, 14, 16, 5, 8)),
    };
    std::string order;
    // timeOrder returns positions in `photos` and leaves the list as it is, so each index must be
    // used with that same list.
    for (const std::size_t i : timeOrder(photos)) {
        order += photos[i].placemark.name;
    }
    EXPECT_EQ(order, "cfbead");
}

// Thousands of photos: the text comes in pieces, and the pieces make one document.
TEST(OverviewDocument, ManyPhotosComeInPiecesOfOneDocument) {
    std::vector<OverviewPhoto> photos;
    // The seconds wrap at 60 to stay valid, so each capture time occurs 66 or 67 times among the
    // 4000 photos.
    for (int i = 0; i < 4000; ++i) {
        photos.push_back(photo("/Fotos/Reise/IMG_" + std::to_string(i) + ".jpg", 47.5, 8.25,
                               "2023-07-14 16:05:" + std::to_string(i % 60),
                               at(2023, 7, 14, 16, 5, i % 60)));
    }
    std::size_t pieces = 0;
    std::string text;
    writeOverviewDocument("Reise", photos, true, [&](std::string_view piece) {
        // A piece may run past kDocumentPiece, but by no more than 64 KiB. This keeps the memory
        // for one piece bounded however many photos there are.
        EXPECT_LE(piece.size(), kDocumentPiece + 64 * 1024);
        ++pieces;
        text += piece;
    });
    EXPECT_GT(pieces, 1u);
    EXPECT_EQ(parseKml(text).placemarks.size(), 4001u);  // and the route's line
}

// The index counts from 0 and the name from 1. Four digits are the least, not the most: 41 gives
// 0042, while 12344 gives 12345 without being cut.
TEST(ThumbnailEntryName, PlainNumberedNames) {
    EXPECT_EQ(thumbnailEntryName(0), "images/0001.jpg");
    EXPECT_EQ(thumbnailEntryName(41), "images/0042.jpg");
    EXPECT_EQ(thumbnailEntryName(12344), "images/12345.jpg");
}

// One photo has everything and the other only a position and a name, so the test shows both what
// is written and what is left out when a value is missing.
TEST(OverviewDocument, PlacemarksWithStyleTimeBalloonAndHeading) {
    std::vector<OverviewPhoto> photos = {
        photo("/p/a.jpg", 48.5, 11.0, "2023-07-14 16:05", at(2023, 7, 14, 16, 5, 9)),
        photo("/p/b.jpg", -33.5, -151.25, "2024-01-02 03:04"),
    };
    photos[0].utcOffset = "+02:00";
    photos[0].direction = 90.5;
    // Only the type and size are given, no image bytes: the document refers to the thumbnail by
    // its entry name and takes width and height from here.
    photos[0].thumbnail = Thumbnail{"jpeg", 320, 240};
    const std::string text = documentOf("Urlaub", photos, false);
    EXPECT_TRUE(
        text.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<kml "
                         "xmlns=\"http://www.opengis.net/kml/2.2\">"));
    EXPECT_TRUE(wellFormed(text));
    const auto kml = parseKml(text);
    EXPECT_EQ(kml.documentName, "Urlaub");
    // Without a track only the photo style is defined. The track's own style appears in
    // TrackJoinsDatedPhotosInTheirOrder.
    EXPECT_EQ(kml.styleIds, std::vector<std::string>{"foto"});
    ASSERT_EQ(kml.placemarks.size(), 2u);
    const auto& first = kml.placemarks[0];
    EXPECT_EQ(first.name, "2023-07-14 16:05");
    // KML puts longitude first, so latitude 48.5 and longitude 11.0 become "11.0,48.5,0".
    EXPECT_EQ(first.coordinates, "11.0,48.5,0");
    EXPECT_EQ(first.when, "2023-07-14T16:05:09+02:00");
    EXPECT_EQ(first.styleUrl, "#foto");
    EXPECT_EQ(first.heading, "90.5");
    // The expected HTML is what the parser returns after undoing the XML escaping. The capture
    // line has the seconds that the name lacks, and the image's alt text repeats the name.
    EXPECT_EQ(first.description,
              "<img src=\"images/0001.jpg\" width=\"320\" height=\"240\" alt=\"2023-07-14 "
              "16:05\"><br>Aufgenommen: 2023-07-14 16:05:09 (UTC+02:00)<br>Position: 48.5, "
              "11.0<br><a href=\"file:///p/a.jpg\">a.jpg</a>");
    const auto& second = kml.placemarks[1];
    EXPECT_EQ(second.name, "2024-01-02 03:04");
    EXPECT_EQ(second.coordinates, "-151.25,-33.5,0");
    // The name of this photo looks like a date, but `when` comes only from captureTime, which is
    // not set.
    EXPECT_FALSE(second.when);
    EXPECT_FALSE(second.heading);
    EXPECT_EQ(second.description,
              "Position: -33.5, -151.25<br><a href=\"file:///p/b.jpg\">b.jpg</a>");
    EXPECT_EQ(kml.iconHrefs, (std::vector<std::string>{kIconEntryName, kIconEntryName}));
}

TEST(OverviewDocument, HostileNamesStayWellFormedAndLinkTheirPhotos) {
    // The paths cover markup characters, a percent sign, repeated spaces, UTF-8 beyond ASCII,
    // bytes that are not UTF-8, and "]]>" with a quote, which would end a CDATA section or an
    // attribute too early.
    const std::vector<std::string> paths = {
        "/p/a & b.jpg", "/p/<script>.jpg",        "/p/100%.jpg",    "/p/two  spaces.jpg",
        "/p/Grüße.jpg", "/p/bad\xFF\xFEname.jpg", "/p/x]]>y\".jpg",
    };
    std::vector<OverviewPhoto> photos;
    for (const std::string& path : paths) {
        photos.push_back(photo(path, 1.0, 2.0, "n"));
    }
    const std::string text = documentOf("Fotos & <Grüße> \xFF", photos, false);
    ASSERT_TRUE(wellFormed(text)) << text;
    const auto kml = parseKml(text);
    // The byte FF is not valid UTF-8 and XML could not hold it, so U+FFFD takes its place, written
    // here as EF BF BD.
    EXPECT_EQ(kml.documentName, "Fotos & <Grüße> \xEF\xBF\xBD");
    ASSERT_EQ(kml.placemarks.size(), paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
        SCOPED_TRACE(paths[i]);
        // The link is the photo's file URI, escaped for HTML once.
        std::string uri = fileUri(paths[i]);
        std::string escaped;
        // Only the ampersand is replaced, so for these paths the comparison also requires that
        // fileUri leaves no raw quote or angle bracket in the URI.
        for (const char ch : uri) {
            escaped += ch == '&' ? std::string("&amp;") : std::string(1, ch);
        }
        EXPECT_NE(kml.placemarks[i].description.find("<a href=\"" + escaped + "\">"),
                  std::string::npos)
            << kml.placemarks[i].description;
    }
    EXPECT_NE(kml.placemarks[0].description.find(">a &amp; b.jpg</a>"), std::string::npos);
    EXPECT_NE(kml.placemarks[1].description.find(">&lt;script&gt;.jpg</a>"), std::string::npos);
    // A percent sign in a file name must itself be encoded, or "100%.jpg" would be read as a
    // broken escape.
    EXPECT_NE(kml.placemarks[2].description.find("file:///p/100%25.jpg"), std::string::npos);
    EXPECT_NE(kml.placemarks[4].description.find(">Grüße.jpg</a>"), std::string::npos);
    // The visible name gets one replacement character for each invalid byte, while the link keeps
    // the real bytes as %FF%FE. Building the link from the repaired name would point to a file
    // that does not exist.
    EXPECT_NE(kml.placemarks[5].description.find(">bad\xEF\xBF\xBD\xEF\xBF\xBDname.jpg</a>"),
              std::string::npos);
    EXPECT_NE(kml.placemarks[5].description.find("file:///p/bad%FF%FEname.jpg"), std::string::npos);
}

// The photos are already in time order here, so this shows which of them the line joins, not any
// sorting. Sorting is the task of timeOrder.
TEST(OverviewDocument, TrackJoinsDatedPhotosInTheirOrder) {
    const std::vector<OverviewPhoto> photos = {
        photo("/p/a.jpg", 1.0, 2.0, "a", at(2023, 1, 1, 0, 0, 0)),
        photo("/p/b.jpg", 3.0, 4.0, "b", at(2023, 1, 2, 0, 0, 0)),
        photo("/p/c.jpg", 5.0, 6.0, "c"),
    };
    const auto kml = parseKml(documentOf("f", photos, true));
    EXPECT_EQ(kml.styleIds, (std::vector<std::string>{"foto", "reiseweg"}));
    // Three photos and the line make four placemarks, with the line last.
    ASSERT_EQ(kml.placemarks.size(), 4u);
    const auto& track = kml.placemarks.back();
    EXPECT_TRUE(track.isLine);
    EXPECT_EQ(track.name, "Reiseweg");
    EXPECT_EQ(track.folder, "Reiseweg");
    // Photos a and b give one point each, longitude first. Photo c has no capture time, so it
    // keeps its placemark but is no point of the line.
    EXPECT_EQ(track.coordinates, "2.0,1.0,0 4.0,3.0,0");
    // Without the option, or with fewer than two dated photos, there is no track.
    EXPECT_EQ(parseKml(documentOf("f", photos, false)).placemarks.size(), 3u);
    // With a and c only one photo is dated. One point makes no line, so two placemarks remain
    // although the track was asked for.
    EXPECT_EQ(parseKml(documentOf("f", {photos[0], photos[2]}, true)).placemarks.size(), 2u);
}

}  // namespace
}  // namespace fotokml
