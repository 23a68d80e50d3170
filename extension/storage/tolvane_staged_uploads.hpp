#pragma once

#include "client/rest/tolvane_rest_client.hpp"
#include "storage/tolvane_insert_file.hpp"

#include "duckdb/common/common.hpp"
#include "duckdb/common/mutex.hpp"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <thread>

namespace duckdb {

class ClientContext;
class TolvaneCatalog;
class TolvaneTableEntry;

//! The uploads of a large insert's finished files while the rest of its rows are still written. The first finished
//! file asks the service for upload slots, one for each file the insert may be split into; each file then goes to
//! the slot of its index, in order, on a thread of its own. What cannot go early (a slot about to expire, the table
//! protected, more files than slots) is left for the end of the insert, which uploads the rest.
class TolvaneStagedUploads {
public:
	TolvaneStagedUploads(ClientContext &context, TolvaneCatalog &catalog, TolvaneTableEntry &target, idx_t slots,
	                     TolvaneStagedParquetFile &file);
	//! Stops after the upload under way, which an interrupt of the statement cuts short; the waiting files stay.
	~TolvaneStagedUploads();

	TolvaneStagedUploads(const TolvaneStagedUploads &) = delete;
	TolvaneStagedUploads &operator=(const TolvaneStagedUploads &) = delete;

	//! Asks the service for the upload slots once, when first called; answers how many it granted (`slots` when the
	//! table takes its rows through the service instead).
	idx_t GrantedSlots();
	//! Called by the writer's threads as each file is finished.
	void Upload(const TolvaneStagedPart &part);
	//! Waits for the uploads begun and raises the first failure. Answers whether slots were asked for; when so,
	//! `staging` is the answer and `uploaded` tells which files went to their slot.
	bool Finish(TolvaneStagingAnswer &staging, vector<bool> &uploaded);

private:
	void Run();
	void Send(const TolvaneStagedPart &part);
	//! Ends the thread: with `drain`, once every waiting file is uploaded; else after the upload under way.
	void Stop(bool drain);

	ClientContext &context;
	TolvaneCatalog &catalog;
	TolvaneTableEntry &target;
	idx_t slots;
	TolvaneStagedParquetFile &file;

	//! Held while the slots are asked for, so that they are asked for once.
	mutex ask_lock;
	mutex lock;
	std::condition_variable changed;
	vector<TolvaneStagedPart> waiting;
	bool closing = false;
	//! Set once early uploads end: the rest go at the end of the insert.
	bool given_up = false;
	std::atomic<bool> asked {false};
	TolvaneStagingAnswer staging;
	vector<bool> uploaded;
	std::exception_ptr failure;
	std::thread uploader;
};

} // namespace duckdb
