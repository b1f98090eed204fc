// A row's knowledge is read and written for every row a device writes, so it is read without a JSON reader
// when it is in the compact form the devices write, and written by hand. Whatever the text (compact, spaced,
// out of order, repeated keys, escapes, hostile sizes), it reads as a JSON reader reads it, and what is
// written is what a JSON writer writes.

#include <gtest/gtest.h>

#include <QStringList>

#include "features/sync/domain/field_knowledge.h"
#include "tobrin/shared/change_knowledge.h"

namespace tobrin {
namespace {

namespace ck = change_knowledge;

// The knowledge a JSON reader finds in a text, judged entry by entry.
ck::RowKnowledge readByJson(std::string_view text) {
    // The counts come from ck::parse itself, so only the fields are judged independently here; for
    // counts, the comparison shows whether parseRow and parse agree.
    ck::RowKnowledge row;
    row.counts = ck::parse(text);
    // A field entry is kept only under a device that has a count, so without counts there is
    // nothing more to read.
    if (row.counts.empty()) {
        return row;
    }
    // With exceptions off, broken text gives a discarded value, on which find returns end. Of
    // repeated keys the last one stays, so {"a":1,"a":2} holds 2.
    const nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
    const auto devices = value.find(std::string(ck::kFieldsKey));
    // Too many devices under the fields key drops all the fields at once, yet the counts stay. The
    // checks further down skip just one device or one entry.
    if (devices == value.end() || !devices->is_object() || devices->size() > ck::kMaxDevices) {
        return row;
    }
    for (const auto& [mark, fields] : devices->items()) {
        const auto held = row.counts.find(mark);
        if (held == row.counts.end() || !fields.is_object() || fields.size() > ck::kMaxFields) {
            continue;
        }
        for (const auto& [name, entry] : fields.items()) {
            // The cap counts fields across all devices, not per device. Keys are walked in sorted
            // order, so the entries past the cap are the last in that order.
            if (name.empty() || name.size() > ck::kMaxFieldNameBytes || !entry.is_string() ||
                row.fields.size() >= ck::kMaxFields) {
                continue;
            }
            const std::string& form = entry.get_ref<const std::string&>();
            const std::size_t dot = form.find('.');
            // An entry is a count of 1 to 18 characters, a dot and exactly eight characters of
            // check. "1.0123abcd" passes, while "1.0123abc" leaves seven after the dot and is
            // skipped. Eighteen digits stay below 10^18, which fits the 64-bit count.
            if (dot == std::string::npos || dot == 0 || dot > 18 || form.size() - dot - 1 != 8) {
                continue;
            }
            std::int64_t count = 0;
            bool digitsOnly = true;
            for (std::size_t i = 0; i < dot; ++i) {
                digitsOnly = digitsOnly && form[i] >= '0' && form[i] <= '9';
                count = count * 10 + (form[i] - '0');
            }
            // A field cannot have changed at a count its device has not reached: with 2 held for
            // the device, "3.0123abcd" is dropped, and so is "0.0123abcd".
            if (!digitsOnly || count <= 0 || count > held->second) {
                continue;
            }
            // A field name is held once per row, so the same name under two devices ends with the
            // mark that sorts later.
            row.fields[name] = ck::FieldChange{mark, count, form.substr(dot + 1)};
        }
    }
    return row;
}

// What a JSON writer writes of a row's knowledge.
std::string writtenByJson(const ck::RowKnowledge& row) {
    // A row without counts is written as an empty text, not as "{}".
    if (row.counts.empty()) {
        return std::string();
    }
    nlohmann::json object = nlohmann::json::object();
    for (const auto& [mark, count] : row.counts) {
        object[mark] = count;
    }
    nlohmann::json devices = nlohmann::json::object();
    std::size_t written = 0;
    for (const auto& [name, change] : row.fields) {
        const auto held = row.counts.find(change.mark);
        // Entries skipped here do not use up the cap, because the counter moves only after an
        // entry has been written.
        if (held == row.counts.end() || change.count <= 0 || change.count > held->second ||
            written >= ck::kMaxFields) {
            continue;
        }
        // The device's object comes into being with its first kept field, so a device whose fields
        // were all skipped does not appear.
        devices[change.mark][name] = std::to_string(change.count) + "." + change.check;
        ++written;
    }
    if (!devices.empty()) {
        // This replaces a count whose mark is the fields key itself: {"~":3,"a":1} with a field x
        // of device a loses the 3. Without fields to write, that count stays.
        object[std::string(ck::kFieldsKey)] = std::move(devices);
    }
    // The dump has no spaces and sorts its keys, and the handwritten text is compared with it byte
    // by byte.
    return object.dump();
}

// Equal sizes plus every wanted name found mean the two sets of fields are the same. A failed
// ASSERT leaves only this helper, so the caller goes on to its next case.
void expectSame(const ck::RowKnowledge& got, const ck::RowKnowledge& want) {
    EXPECT_EQ(got.counts, want.counts);
    ASSERT_EQ(got.fields.size(), want.fields.size());
    for (const auto& [name, change] : want.fields) {
        const auto found = got.fields.find(name);
        ASSERT_NE(found, got.fields.end()) << name;
        EXPECT_EQ(found->second.mark, change.mark) << name;
        EXPECT_EQ(found->second.count, change.count) << name;
        EXPECT_EQ(found->second.check, change.check) << name;
    }
}

// Starting at 1000 keeps the numbers equally wide, so the marks are already in sorted order and
// the text is compact; only the number of devices is put to the test.
std::string manyDevices(int count) {
    std::string text = "{";
    for (int i = 0; i < count; ++i) {
        text += (i ? ",\"d" : "\"d") + std::to_string(1000 + i) + "\":1";
    }
    return text + "}";
}

// Each field changed at count 1, within the 3 held for device a, so no entry is dropped for its
// count and the number of fields decides.
std::string manyFields(int count) {
    std::string text = R"({"a":3,"~":{"a":{)";
    for (int i = 0; i < count; ++i) {
        text += (i ? ",\"f" : "\"f") + std::to_string(1000 + i) + "\":\"1.0000abcd\"";
    }
    return text + "}}}";
}

TEST(ChangeKnowledgeText, EveryTextReadsAsAJsonReaderReadsIt) {
    const std::string longMark(65, 'm');
    const std::string cases[] = {
        R"({"a":2,"b":1,"~":{"a":{"conclusion":"2.0123abcd","title":"1.ffffffff"},"b":{"notes":"1.00000000"}}})",
        R"({"a":2})",
        R"({})",
        R"({"a":2,"~":{}})",
        R"({"a":2,"~":{"a":{}}})",
        R"({ "a" : 2 , "~" : { "a" : { "x" : "1.0123abcd" } } })",          // spaced
        R"({"b":1,"a":2,"~":{"a":{"x":"1.0123abcd"}}})",                      // out of order
        R"({"a":1,"a":2,"~":{"a":{"x":"2.0123abcd","x":"1.0123abcd"}}})",     // repeated keys
        R"({"a":2,"~":{"a":{"x\"y":"1.0123abcd","x\u0041":"1.0123abcd"}}})",  // escapes
        R"({"\u00e9":2,"~":{"\u00e9":{"x":"1.0123abcd"}}})",
        "{\"\xc3\xa9\":2,\"~\":{\"\xc3\xa9\":{\"x\":\"1.0123abcd\"}}}",     // UTF-8 as it is
        R"({"a":-2,"b":0,"c":3})",
        R"({"a":01})",
        R"({"a":99999999999999999999999})",
        R"({"a":18446744073709551615})",
        R"({"a":123456789012345678})",
        R"({"a":1234567890123456789})",
        R"({"a":2.5,"b":1e3,"c":"3"})",
        R"({"a":2,"~":5})",
        R"({"~":5,"a":1})",
        R"({"a":2,"~":{"a":5,"b":{"x":"1.0123abcd"}}})",
        R"({"a":2,"~":{"a":{"x":1,"y":"0.0123abcd","z":"3.0123abcd","w":"1.0123abc","v":"x.0123abcd"}}})",
        R"({"a":2,"~":{"b":{"x":"1.0123abcd"}}})",
        R"({"a":2,"~":{"a":{"x":"1.0123abcd"}}} )",
        R"({"a":2,"~":{"a":{"x":"1.0123abcd"}}}x)",
        R"({"a":2,"~":{"a":{"x":"1.0123abcd"}})",
        R"({"a":2,)",
        R"([1,2])",
        R"("a")",
        R"({"":2})",
        "{\"" + longMark + "\":2}",
        "{\"a\":2,\"~\":{\"a\":{\"" + std::string(65, 'f') + "\":\"1.0123abcd\"}}}",
        manyDevices(256),
        manyDevices(257),
        manyFields(200),
        manyFields(201),
    };
    for (const std::string& text : cases) {
        // The generated texts run to thousands of characters, so the trace shows only their
        // beginning.
        SCOPED_TRACE(text.substr(0, 120));
        expectSame(ck::parseRow(text), readByJson(text));
    }
}

TEST(ChangeKnowledgeText, WhatIsWrittenIsWhatAJsonWriterWritesAndReadsBack) {
    std::vector<ck::RowKnowledge> rows;
    rows.push_back({});
    rows.push_back({{{"a", 1}}, {}});
    rows.push_back({{{"3f2c-aa", 4}, {"b9", 2}},
                    {{"conclusion", {"3f2c-aa", 4, "0123abcd"}}, {"title", {"b9", 1, "ffffffff"}}}});
    // A count under the fields key, marks beyond it, and texts a writer escapes.
    rows.push_back({{{"~", 3}, {"a", 1}}, {}});
    rows.push_back({{{"~", 3}, {"a", 1}}, {{"x", {"a", 1, "0123abcd"}}}});
    // The byte 0x7f sorts just after "~" (0x7e), so here the fields object stands between two
    // counts instead of closing the text.
    rows.push_back({{{"\x7f\xc3\xa9", 2}, {"a\"b\\c\n\x01", 1}},
                    {{"x\ty", {"a\"b\\c\n\x01", 1, "0123abcd"}}, {"z", {"\x7f\xc3\xa9", 2, "00000000"}}}});
    // Entries a writer leaves out: a device not counted, a count above the one held, more than it keeps.
    ck::RowKnowledge wide{{{"a", 5}}, {}};
    for (int i = 0; i < 210; ++i) {
        // f1003 names the uncounted device z and f1004 has count 9 against the 5 held, which
        // leaves 208 entries to meet the cap.
        wide.fields["f" + std::to_string(1000 + i)] = {i == 3 ? "z" : "a", i == 4 ? 9 : 1, "0123abcd"};
    }
    rows.push_back(wide);
    for (const ck::RowKnowledge& row : rows) {
        const std::string written = ck::text(row);
        EXPECT_EQ(written, writtenByJson(row));
        // The text read back is compared with the JSON reader's result, not with the row, since
        // writing may have left out entries or replaced a count.
        expectSame(ck::parseRow(written), readByJson(written));
    }
}

TEST(ChangeKnowledgeText, TheRecordersCountOfAReadRowIsTheRowImages) {
    const QStringList names = {"id",         "document_id", "description", "number",         "price",
                               "updated_at", "deleted_at",  "photo",       "change_knowledge"};
    // The values match the names by position and cover text, integer, real, null and blob; the
    // stored knowledge is at index 8.
    const std::vector<SqlValue> values = {SqlValue(QStringLiteral("d-1")),
                                          SqlValue(QStringLiteral("doc-1")),
                                          SqlValue(QStringLiteral("Течь масла")),
                                          SqlValue(qint64{3}),
                                          SqlValue(2.5),
                                          SqlValue(QStringLiteral("2026-01-01T00:00:00.000")),
                                          SqlValue(),
                                          SqlValue(QByteArray("\x01\x02\x03", 3)),
                                          SqlValue(QStringLiteral(R"({"b":2,"~":{"b":{"number":"1.00000000"}}})"))};
    RowImage image;
    for (int i = 0; i < names.size(); ++i) {
        image.insert(names[i], values[static_cast<size_t>(i)]);
    }
    const KnowledgeColumns columns = knowledgeColumnsOf(QStringLiteral("defects"), names);
    EXPECT_EQ(columns.knowledge, 8);
    // Both overloads must agree, whether the values are fetched by column index or looked up by
    // name in the image. The device a has no count yet in the stored knowledge, which knows only
    // b.
    for (const bool countNow : {true, false}) {
        EXPECT_EQ(countedRowKnowledge(columns, [&](int i) { return values[static_cast<size_t>(i)]; }, values[8],
                                      std::string("a"), countNow),
                  countedRowKnowledge(QStringLiteral("defects"), image, values[8], QStringLiteral("a"), countNow));
    }
    // The expected form is a letter for the kind followed by the value, so integer 3 gives "i3"
    // and text 3 would give "t3". The three photo bytes become "bAQID".
    for (const SqlValue& value : values) {
        QByteArray form;
        if (value.isNull()) {
            form = "n";
        } else if (value.isInteger()) {
            form = "i" + QByteArray::number(value.toInt64());
        } else if (value.isReal()) {
            form = "r" + QByteArray::number(value.toDouble(), 'g', 15);
        } else if (value.isBlob()) {
            form = "b" + value.toBytes().toBase64();
        } else {
            form = "t" + value.toText().toUtf8();
        }
        EXPECT_EQ(fieldValueCheck(value), ck::valueCheck(std::string_view(form.constData(), form.size())));
    }
    // A whole real checks the same as the integer, though the loop above would form "r4" and "i4".
    // A whole real added to the values would therefore not fit that loop; 2.5 does.
    EXPECT_EQ(fieldValueCheck(SqlValue(4.0)), fieldValueCheck(SqlValue(qint64{4})));
}

}  // namespace
}  // namespace tobrin
