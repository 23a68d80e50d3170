#include "scan/tolvane_manifest.hpp"

#include "duckdb/common/error_data.hpp"

#include <gtest/gtest.h>
#include <zstd.h>

namespace duckdb {
namespace {

const std::string URL = "https://objects.example/m.json.zst?X-Amz-Signature=secret";
const std::string SHOWN_URL = "https://objects.example/m.json.zst?X-Amz-Signature=REDACTED";

std::string Compress(const std::string &text, bool with_content_size = true) {
	auto context = duckdb_zstd::ZSTD_createCCtx();
	duckdb_zstd::ZSTD_CCtx_setParameter(context, duckdb_zstd::ZSTD_c_contentSizeFlag, with_content_size ? 1 : 0);
	std::string frame(duckdb_zstd::ZSTD_compressBound(text.size()), '\0');
	auto size = duckdb_zstd::ZSTD_compress2(context, &frame[0], frame.size(), text.data(), text.size());
	duckdb_zstd::ZSTD_freeCCtx(context);
	frame.resize(size);
	return frame;
}

// A frame header alone, declaring `content_size` (single segment, eight-byte size field).
std::string HeaderDeclaring(uint64_t content_size) {
	std::string header("\x28\xb5\x2f\xfd\xe0", 5);
	for (int i = 0; i < 8; i++) {
		header.push_back(static_cast<char>(content_size >> (8 * i)));
	}
	return header;
}

std::string ErrorOf(const std::string &body) {
	try {
		DecodeManifest(body, URL);
		return "";
	} catch (std::exception &ex) {
		return ErrorData(ex).RawMessage();
	}
}

TEST(TolvaneManifest, DecodesFileListsAndNumbers) {
	auto manifest = DecodeManifest(
	    Compress(R"({"snapshot_id":7,"table_id":3.9,"row_count_estimate":10,"extra":true,)"
	             R"("data_files":[{"path":"a.parquet","record_count":4,"column_stats":{"a":{"min":"1","max":"2"},)"
	             R"("A":{"min":"0","max":"9"}}},{"path":"b.parquet"}],"delete_files":[{"path":"d.parquet"}]})"),
	    URL);
	EXPECT_EQ(manifest.snapshot_id, 7);
	EXPECT_EQ(manifest.table_id, 3);
	EXPECT_EQ(manifest.row_count_estimate, 10);
	ASSERT_EQ(manifest.data_files.size(), 2u);
	EXPECT_EQ(manifest.data_files[0].path, "a.parquet");
	EXPECT_EQ(manifest.data_files[0].record_count, 4);
	// Sorted objects: of names equal but for case, the one that sorts first byte-wise wins.
	EXPECT_EQ(manifest.data_files[0].column_stats.at("a").min.ToString(), "0");
	EXPECT_EQ(manifest.delete_files.size(), 1u);

	auto empty = DecodeManifest(Compress(R"({"snapshot_id":1,"data_files":[],"delete_files":null})"), URL);
	EXPECT_TRUE(empty.data_files.empty() && empty.delete_files.empty());
}

TEST(TolvaneManifest, NumbersBeyondTheInt64RangeSaturate) {
	auto manifest = DecodeManifest(
	    Compress(R"({"data_files":[],"snapshot_id":1e67,"table_id":184467440737095516167,"row_count_estimate":-1e67})"),
	    URL);
	EXPECT_EQ(manifest.snapshot_id, NumericLimits<int64_t>::Maximum());
	EXPECT_EQ(manifest.table_id, NumericLimits<int64_t>::Maximum());
	EXPECT_EQ(manifest.row_count_estimate, NumericLimits<int64_t>::Minimum());
	for (auto number : {R"({"data_files":[],"snapshot_id":true})", R"({"data_files":[],"table_id":"3"})",
	                    R"({"data_files":[],"row_count_estimate":null})"}) {
		EXPECT_NE(ErrorOf(Compress(number)).find("type must be number"), std::string::npos) << number;
	}
}

TEST(TolvaneManifest, RefusesBodiesThatAreNotOneBoundedJsonFrame) {
	auto full = Compress(R"({"data_files":[]})");
	struct Case {
		std::string body;
		std::string error;
	} cases[] = {
	    {"", "Tolvane manifest " + SHOWN_URL + " is empty"},
	    {R"({"data_files":[]})", "Tolvane manifest " + SHOWN_URL + " is not a valid zstd frame"},
	    {Compress(R"({"data_files":[]})", false),
	     "Tolvane manifest " + SHOWN_URL + " zstd frame is missing content size; refusing to stream"},
	    {HeaderDeclaring(268435457),
	     "Tolvane manifest " + SHOWN_URL + " decompressed size 268435457 exceeds 268435456 byte cap"},
	    {Compress("[1,2]"), "Tolvane manifest " + SHOWN_URL + " root is not a JSON object"},
	    {Compress(R"({"data_files":[{"size_bytes":1}]})"),
	     "Tolvane " + SHOWN_URL + " has a file entry without a path"},
	    {Compress(R"({"snapshot_id":1})"), "Tolvane manifest " + SHOWN_URL + " has no data_files array"},
	    {Compress(R"({"data_files":null})"), "Tolvane manifest " + SHOWN_URL + " has no data_files array"},
	    {Compress(R"({"data_files":{"path":"a"}})"), "Tolvane manifest " + SHOWN_URL + " has no data_files array"},
	    {Compress(R"({"data_files":[],"delete_files":"d"})"),
	     "Tolvane manifest " + SHOWN_URL + " has no delete_files array"},
	};
	for (auto &c : cases) {
		EXPECT_EQ(ErrorOf(c.body), c.error);
	}
	// Cut short, the frame no longer decodes.
	EXPECT_NE(ErrorOf(full.substr(0, full.size() - 3)).find("zstd decode failed"), std::string::npos);
	// Not JSON or of the wrong kinds: the JSON library's text, after the manifest it is about.
	EXPECT_EQ(ErrorOf(Compress("{\"data_files\":")).rfind("Tolvane manifest " + SHOWN_URL + ": ", 0), 0u);
	EXPECT_NE(ErrorOf(Compress("{\"data_files\":")).find("parse error"), std::string::npos);
	EXPECT_EQ(ErrorOf(Compress(R"({"snapshot_id":"7","data_files":[]})")).rfind("Tolvane manifest " + SHOWN_URL + ": ", 0), 0u);
	EXPECT_NE(ErrorOf(Compress(R"({"snapshot_id":"7","data_files":[]})")).find("type must be number"), std::string::npos);
	EXPECT_EQ(ErrorOf(Compress(R"({"data_files":[{"path":7}]})")).rfind("Tolvane manifest " + SHOWN_URL, 0), 0u);
}

TEST(TolvaneManifest, ADeeplyNestedManifestNeverCrashes) {
	constexpr size_t DEEP = 100000;
	auto nested = std::string(DEEP, '[') + std::string(DEEP, ']');
	auto decoded = DecodeManifest(
	    Compress(R"({"data_files":[{"path":"a","column_stats":{"id":{"min":)" + nested + R"(,"max":"1"}}}]})"), URL);
	ASSERT_EQ(decoded.data_files.size(), 1u);
	EXPECT_FALSE(decoded.data_files[0].column_stats.at("id").has_min_max);
	auto error = ErrorOf(Compress(R"({"data_files":)" + nested + "}"));
	EXPECT_NE(error.find("cannot use value() with array"), std::string::npos) << error;
}

} // namespace
} // namespace duckdb
