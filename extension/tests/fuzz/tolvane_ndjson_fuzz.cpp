// The statement endpoint's newline-delimited JSON answers, streamed line by line and read for a row count, as the
// service sends them: the fuzzer's bytes are the body, its first byte chooses how the answer is framed.

#include "client/rest/tolvane_rest_client.hpp"
#include "tolvane_fuzz_seeds.hpp"
#include "tolvane_loopback_service.hpp"

namespace {

constexpr uint8_t WITH_LENGTH = 1;
constexpr uint8_t SHORT_OF_ITS_LENGTH = 2;
constexpr uint8_t STOP_AFTER_FIRST_LINE = 4;

} // namespace

std::vector<std::string> TolvaneFuzzSeeds() {
	return {std::string(1, WITH_LENGTH) + "{\"count\":3}\n",
	        std::string(1, 0) + "[1,\"a\",null]\n\n  [2,\"b\",{\"x\":1.5}]\r\n",
	        std::string(1, WITH_LENGTH | STOP_AFTER_FIRST_LINE) + "{\"columns\":[\"a\"]}\n[1]\n[2]\n",
	        std::string(1, WITH_LENGTH | SHORT_OF_ITS_LENGTH) + "[1]\n[2", std::string(1, 0) + "7\n"};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	auto &service = tolvane_fuzz::LoopbackService::Get();
	if (size == 0) {
		return 0;
	}
	tolvane_fuzz::LoopbackAnswer answer;
	answer.content_type = "application/x-ndjson";
	answer.with_length = data[0] & WITH_LENGTH;
	answer.short_of_its_length = data[0] & SHORT_OF_ITS_LENGTH;
	answer.body.assign(reinterpret_cast<const char *>(data) + 1, size - 1);
	bool stop_after_first = data[0] & STOP_AFTER_FIRST_LINE;
	service.server.Set(std::move(answer));

	duckdb::TolvaneRestClient client(*service.session);
	duckdb::vector<duckdb::TolvaneQueryParameter> parameters;
	tolvane_fuzz::RunRefusing([&] {
		client.RunQueryStreaming(
		    "SELECT 1", 1, duckdb::optional_idx(),
		    [&](const char *line, duckdb::idx_t length) {
			    auto row = nlohmann::ordered_json::parse(line, line + length, nullptr, false);
			    return !stop_after_first && !row.is_discarded();
		    },
		    parameters);
	});
	tolvane_fuzz::RunRefusing([&] { client.RunQuery("DELETE FROM t", 1, duckdb::optional_idx(), parameters, ""); });
	return 0;
}
