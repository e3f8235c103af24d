/*
 * Builds the object by plain string concatenation, so correct escaping rests on sending each free
 * text through jsonString. Path and outcome are written for every record; the outcome then decides
 * which further fields follow.
 */
#include "batch/json_line.h"

#include "conversion/kml/kml_file.h"
#include "conversion/kml/number_text.h"
#include "conversion/utf8.h"

namespace fotokml {

namespace {

// A JSON string (RFC 8259, section 7): quotes, backslashes and control characters escaped.
std::string jsonString(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "\"";
    forEachCodePoint(text, [&out](char32_t c) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        } else {
            appendUtf8(out, c);
        }
    });
    return out + '"';
}

std::string_view outcomeName(Outcome outcome) {
    switch (outcome) {
        case Outcome::Written:
            return "written";
        case Outcome::NoGeoData:
            return "noGeoData";
        case Outcome::Failed:
            return "failed";
        case Outcome::Pending:
            break;
    }
    return "pending";
}

}  // namespace

std::string jsonLine(const ProcessedFile& record) {
    std::string line = "{\"path\":" + jsonString(record.file) + ",\"outcome\":\"" +
                       std::string(outcomeName(record.outcome)) + "\"";
    // A written record without a placemark gets only path and outcome, since the coordinates would
    // have nothing to read from.
    if (record.outcome == Outcome::Written && record.placemark) {
        line += ",\"kmlPath\":" + jsonString(kmlPath(record.file));
        line += ",\"latitude\":" + numberText(record.placemark->latitude);
        line += ",\"longitude\":" + numberText(record.placemark->longitude);
        line += ",\"placemarkName\":" + jsonString(record.placemark->name);
    } else if (record.outcome == Outcome::Failed) {
        line += ",\"reason\":" + jsonString(record.failureReason);
    }
    return line + "}";
}

}  // namespace fotokml
