// The history's rules without a database: where the history lives, the
// stored texts (times, the escape of bytes that are not UTF-8, the output
// tail), the readers' day bounds and yield, and the CSV and JSON forms.
#include <glib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "burn_record.h"
#include "history_export.h"
#include "history_location.h"
#include "history_query.h"
#include "history_sql.h"

namespace {

using namespace std::string_literals;

TEST(HistoryLocation, TheFirstNamedPlaceWins) {
  struct Row {
    const char *env;
    std::string setting;
    const char *xdg;
    HistoryEngine engine;
    std::string target;
  };
  const std::string home = "/home/ann";
  const Row rows[] = {
      {"/data/h.db", "/set/h.db", "/xdg", HistoryEngine::sqlite, "/data/h.db"},
      {"postgresql://db.lab/burns", "/set/h.db", nullptr, HistoryEngine::postgresql,
       "postgresql://db.lab/burns"},
      {"", "/set/h.db", "/xdg", HistoryEngine::sqlite, "/set/h.db"},
      {nullptr, "postgres://u@db/x", "/xdg", HistoryEngine::postgresql, "postgres://u@db/x"},
      {nullptr, "~/lab/h.db", nullptr, HistoryEngine::sqlite, "/home/ann/lab/h.db"},
      {nullptr, "", "/xdg", HistoryEngine::sqlite, "/xdg/zon_gui/history.db"},
      {nullptr, "", "relative/xdg", HistoryEngine::sqlite, "/home/ann/.local/state/zon_gui/history.db"},
      {nullptr, "", "", HistoryEngine::sqlite, "/home/ann/.local/state/zon_gui/history.db"},
      {nullptr, "", nullptr, HistoryEngine::sqlite, "/home/ann/.local/state/zon_gui/history.db"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(std::string(row.env ? row.env : "(unset)") + " | " + row.setting);
    HistoryLocation location = history_location_choose(row.env, row.setting, row.xdg, home);
    EXPECT_EQ(location.engine, row.engine);
    EXPECT_EQ(location.target, row.target);
  }
}

TEST(HistoryLocation, PasswordsAreNotShown) {
  struct Row {
    std::string uri;
    std::string shown;
  };
  const Row rows[] = {
      {"postgresql://ann:s3cret@db.lab:5432/burns", "postgresql://ann:***@db.lab:5432/burns"},
      {"postgresql://ann@db.lab/burns?sslmode=require", "postgresql://ann@db.lab/burns?sslmode=require"},
      {"postgres://db/x?user=ann&password=pw&sslmode=require",
       "postgres://db/x?user=ann&password=***&sslmode=require"},
      {"postgresql:///burns?host=/run/pg&password=pw", "postgresql:///burns?host=/run/pg&password=***"},
  };
  for (const Row &row : rows) {
    HistoryLocation location = history_location_from_text(row.uri, "/home/ann");
    EXPECT_EQ(history_location_display(location), row.shown);
  }
  EXPECT_EQ(history_location_display(history_location_from_text("/a:b@c/h.db", "/")), "/a:b@c/h.db");
}

TEST(BurnRecordText, TimesAreUtcWithMillisecondsAndZ) {
  EXPECT_EQ(history_time_utc(0), "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(history_time_utc(1797457706123999), "2026-12-16T21:48:26.123Z");
  EXPECT_EQ(history_time_utc(-1), "1969-12-31T23:59:59.999Z");
  std::string now = history_time_now();
  EXPECT_EQ(now.size(), 24u);
  EXPECT_EQ(now.back(), 'Z');
}

TEST(BurnRecordText, BytesThatAreNotUtf8BecomeEscapes) {
  struct Row {
    std::string bytes;
    std::string text;
  };
  const Row rows[] = {
      {"plain /path/fw.bin", "plain /path/fw.bin"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x94\xa5", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x94\xa5"},
      {"caf\xe9.bin", "caf\\xe9.bin"},
      {"cut \xe2\x82", "cut \\xe2\\x82"},
      {"nul\0byte"s, "nul\\x00byte"},
      {"overlong \xc0\xaf", "overlong \\xc0\\xaf"},
      {"surrogate \xed\xa0\x80", "surrogate \\xed\\xa0\\x80"},
      {"\xff\xfe", "\\xff\\xfe"},
      {"back\\slash", "back\\slash"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.text);
    std::string text = history_valid_text(row.bytes);
    EXPECT_EQ(text, row.text);
    EXPECT_TRUE(g_utf8_validate(text.data(), gssize(text.size()), nullptr));
    EXPECT_EQ(history_text_bytes(text), row.bytes);
  }
}

TEST(BurnRecordText, StoredTextsParseBackAndOthersAreRefused) {
  BurnRecord r;
  EXPECT_TRUE(burn_record_set_field(&r, COL_RESULT, "cancelled"));
  EXPECT_EQ(r.result, BurnResult::cancelled);
  EXPECT_TRUE(burn_record_set_field(&r, COL_IMAGE_SIZE, "5368709123"));
  EXPECT_EQ(r.image_size, 5368709123);
  EXPECT_TRUE(burn_record_set_field(&r, COL_EXIT_STATUS, "-1"));
  EXPECT_EQ(r.exit_status, -1);
  struct Row {
    int column;
    const char *text;
  };
  const Row refused[] = {
      {COL_RESULT, "Success"}, {COL_RESULT, ""},       {COL_SOURCE, "gui"},
      {COL_OPERATION, "read"}, {COL_EVK_BUS, "1x"},    {COL_EVK_BUS, " 1"},
      {COL_IMAGE_SIZE, ""},    {COL_EXIT_STATUS, "99999999999"}, {COL_ID, "+3"},
  };
  for (const Row &row : refused) {
    SCOPED_TRACE(std::string(burn_column_name(row.column)) + "=" + row.text);
    EXPECT_FALSE(burn_record_set_field(&r, row.column, row.text));
  }
  // Every column's value reads back as it was written.
  BurnRecord full;
  full.id = 42;
  full.evk = {3, 17, 0x2e51, 0x4a62, "EVK", "S1"};
  full.source = BurnSource::batch;
  full.operation = BurnOperation::serial;
  full.image_size = 1;
  full.exit_status = 3;
  full.started_at = "a";
  full.cause = "c";
  BurnRecord copy;
  for (int column = 0; column < BURN_COLUMN_COUNT; ++column) {
    BurnField field = burn_record_field(full, column);
    std::string text = field.is_integer ? std::to_string(field.integer) : std::string(field.text);
    ASSERT_TRUE(burn_record_set_field(&copy, column, text)) << burn_column_name(column);
  }
  for (int column = 0; column < BURN_COLUMN_COUNT; ++column) {
    EXPECT_EQ(burn_record_field(copy, column).text, burn_record_field(full, column).text);
    EXPECT_EQ(burn_record_field(copy, column).integer, burn_record_field(full, column).integer);
  }
}

std::string lines(int from, int to) {
  std::string text;
  for (int i = from; i <= to; ++i) text += "line " + std::to_string(i) + "\n";
  return text;
}

TEST(OutputTail, KeepsTheLastLinesFedInAnyPieces) {
  struct Row {
    const char *what;
    std::vector<std::string> pieces;
    std::string tail;
  };
  std::string many = lines(1, 25);
  const Row rows[] = {
      {"nothing", {}, ""},
      {"fewer than the limit", {"a\nb\n"}, "a\nb\n"},
      {"more: the first go", {many}, lines(6, 25)},
      {"split inside lines", {many.substr(0, 7), many.substr(7, 50), many.substr(57)}, lines(6, 25)},
      {"byte by byte", [&] {
         std::vector<std::string> bytes;
         for (char c : many) bytes.push_back(std::string(1, c));
         return bytes;
       }(), lines(6, 25)},
      {"an unfinished last line counts", {many, "partial"}, lines(7, 25) + "partial"},
      {"CR LF ends", {"one\r\ntwo\r\n"}, "one\ntwo\n"},
      {"a long line is cut", {std::string(600, 'x') + "\nend\n"}, std::string(512, 'x') + "...\nend\n"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    OutputTail tail;
    for (const std::string &piece : row.pieces) tail.add(piece);
    EXPECT_EQ(tail.text(), row.tail);
  }
}

// The readers' time rules under a fixed time zone.
class LocalTime : public ::testing::Test {
 protected:
  void use_zone(const char *tz) {
    setenv("TZ", tz, 1);
    tzset();
  }
  void TearDown() override {
    unsetenv("TZ");
    tzset();
  }
};

TEST_F(LocalTime, DaysAreLocalDaysAsUtcBounds) {
  struct Row {
    const char *tz;
    const char *date;
    bool next_day;
    const char *bound;
  };
  const Row rows[] = {
      {"UTC0", "2026-12-16", false, "2026-12-16T00:00:00.000Z"},
      {"UTC0", "2026-12-16", true, "2026-12-17T00:00:00.000Z"},
      {"UTC0", "2026-12-31", true, "2027-01-01T00:00:00.000Z"},
      {"CET-1", "2026-12-16", false, "2026-12-15T23:00:00.000Z"},
      {"EST5", "2026-12-16", true, "2026-12-17T05:00:00.000Z"},
      {"EST5", "2026-03-05T10:00:00.500Z", true, "2026-03-05T10:00:00.500Z"},
      {"UTC0", "2026-02-30", false, ""},
      {"UTC0", "2026-2-3", false, ""},
      {"UTC0", "16.12.2026", false, ""},
      {"UTC0", "2026-12-16x", false, ""},
      {"UTC0", "", false, ""},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(std::string(row.tz) + " " + row.date);
    use_zone(row.tz);
    EXPECT_EQ(history_day_bound(row.date, row.next_day), row.bound);
  }
  use_zone("CET-1");
  EXPECT_EQ(history_local_time("2026-12-16T21:48:26.123Z"), "2026-12-16 22:48:26");
  EXPECT_EQ(history_local_time("not a time"), "not a time");
}

TEST(HistoryTotals, YieldLeavesCancelledBurnsOut) {
  struct Row {
    HistoryTotals totals;
    const char *text;
  };
  const Row rows[] = {
      {{0, 0, 0, 0}, "-"},
      {{3, 0, 0, 3}, "-"},
      {{8, 7, 1, 0}, "87.5 %"},
      {{10, 2, 2, 6}, "50.0 %"},
      {{3, 0, 3, 0}, "0.0 %"},
      {{3, 2, 1, 0}, "66.7 %"},
  };
  for (const Row &row : rows) EXPECT_EQ(history_yield_text(row.totals), row.text);
}

TEST(HistorySql, ValuesNeverBecomePartOfTheStatement) {
  HistoryFilter filter;
  filter.text = "x'); DROP TABLE burns; --";
  filter.result = BurnResult::error;
  filter.from_utc = "2026-01-01T00:00:00.000Z";
  PageCursor after{"2026-02-01T00:00:00.000Z", 77};
  for (const SqlDialect *dialect : {&kSqliteDialect, &kPostgresDialect}) {
    SqlStatement sql = sql_select_rows(*dialect, filter, &after, 200);
    EXPECT_EQ(sql.text.find("DROP"), std::string::npos) << sql.text;
    EXPECT_EQ(sql.text.find("2026"), std::string::npos) << sql.text;
    ASSERT_FALSE(sql.params.empty());
    EXPECT_EQ(sql.params[0].text, "x'); drop table burns; --");
    BurnRecord record;
    record.cause = "'); DELETE FROM burns; --";
    SqlStatement insert = sql_insert_record(*dialect, record, true);
    EXPECT_EQ(insert.text.find("DELETE"), std::string::npos) << insert.text;
  }
}

TEST(HistoryExport, FieldsAreQuotedOnlyWhenTheyMustBe) {
  struct Row {
    std::string text;
    std::string csv;
    std::string json;
  };
  const Row rows[] = {
      {"plain", "plain", "\"plain\""},
      {"", "", "\"\""},
      {"a,b", "\"a,b\"", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\"", "\"say \\\"hi\\\"\""},
      {"two\nlines\r\n", "\"two\nlines\r\n\"", "\"two\\nlines\\r\\n\""},
      {"tab\tbell\x07 back\\", "tab\tbell\x07 back\\", "\"tab\\tbell\\u0007 back\\\\\""},
      {"caf\xc3\xa9", "caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"raw \xff", "raw \xff", "\"raw \\\\xff\""},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(csv_field(row.text), row.csv);
    EXPECT_EQ(json_string(row.text), row.json);
  }
}

TEST(HistoryExport, DocumentsHaveTheirHeaderAndBrackets) {
  BurnRecord r;
  r.id = 7;
  r.started_at = "2026-12-16T21:48:26.123Z";
  r.chip = "QN40";
  r.cause = "Error, \"device\"";
  r.image_size = 5368709123;
  std::string header =
      "id,started_at,ended_at,station,source,evk_bus,evk_address,evk_vid,evk_pid,evk_product,"
      "evk_serial,chip,operation,address,image_path,image_size,image_sha256,serial_rule,"
      "serial_value,result,cause,exit_status,output_tail\r\n";
  ExportFormatter csv(ExportFormat::csv);
  std::string text = csv.begin();
  csv.row(r, &text);
  text += csv.end();
  EXPECT_EQ(text, header + "7,2026-12-16T21:48:26.123Z,,,main,0,0,0,0,,,QN40,download,,,"
                           "5368709123,,,,error,\"Error, \"\"device\"\"\",-1,\r\n");

  ExportFormatter json(ExportFormat::json);
  text = json.begin();
  text += json.end();
  EXPECT_EQ(text, "[]\n");
  text = json.begin();
  json.row(r, &text);
  json.row(r, &text);
  text += json.end();
  std::string object =
      "{\"id\":7,\"started_at\":\"2026-12-16T21:48:26.123Z\",\"ended_at\":\"\",\"station\":\"\","
      "\"source\":\"main\",\"evk_bus\":0,\"evk_address\":0,\"evk_vid\":0,\"evk_pid\":0,"
      "\"evk_product\":\"\",\"evk_serial\":\"\",\"chip\":\"QN40\",\"operation\":\"download\","
      "\"address\":\"\",\"image_path\":\"\",\"image_size\":5368709123,\"image_sha256\":\"\","
      "\"serial_rule\":\"\",\"serial_value\":\"\",\"result\":\"error\","
      "\"cause\":\"Error, \\\"device\\\"\",\"exit_status\":-1,\"output_tail\":\"\"}";
  EXPECT_EQ(text, "[\n" + object + ",\n" + object + "\n]\n");
  ExportFormat format;
  EXPECT_TRUE(export_format_parse("json", &format));
  EXPECT_EQ(format, ExportFormat::json);
  EXPECT_FALSE(export_format_parse("JSON", &format));
  EXPECT_FALSE(export_format_parse("xml", &format));
}

}  // namespace
