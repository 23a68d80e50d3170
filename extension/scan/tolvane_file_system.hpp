#pragma once

#include "client/rest/tolvane_rest_records.hpp"

#include "duckdb/common/file_system.hpp"
#include "duckdb/common/mutex.hpp"
#include "duckdb/common/unordered_set.hpp"

namespace duckdb {

class ClientContext;
class DatabaseInstance;
class TolvaneSession;

//! The engine's open info for a presigned URL; the object's size, ETag and modification time ride along only when
//! all three are known, so that the host's HTTPS file system can skip asking for them.
OpenFileInfo SignedFileToOpenFileInfo(const TolvaneSignedFile &signed_file);
//! Raises the error of an open that failed as an IOException whose text has every signature redacted (the host's
//! HTTPS file system names the presigned URL it opened); one that names none is raised again as it is.
[[noreturn]] void TolvaneRethrowOpenFailed(const std::exception &error);
//! Whether the service told the object's size, ETag and modification time, so that nothing need ask for them.
bool KnowsObjectMetadata(const TolvaneSignedFile &signed_file);

//! The presigned URLs one scan handed to the engine as they are: the host's HTTP layer follows no redirect for them
//! while the scan holds them, and the engine's cache entries of them (file ranges, Parquet footers) are dropped when
//! the scan ends: every statement signs such files anew, so the entries under the old URLs would never be read again
//! and would pile up.
class TolvanePresignedCacheEntries {
public:
	~TolvanePresignedCacheEntries();
	void Note(ClientContext &context, const string &url);

private:
	weak_ptr<DatabaseInstance> database;
	unordered_set<string> urls;
};

//! Serves "tolvanefs:" paths: stable names of service objects that open through a presigned URL valid long
//! enough, and re-sign when a read finds the URL expired.
class TolvaneFileSystem : public FileSystem {
public:
	//! What a stable path names; nothing in it changes when the file is signed again.
	struct Identity {
		int64_t session_id = 0;
		int64_t catalog_id = 0;
		int64_t schema_id = 0;
		int64_t table_id = 0;
		//! Also the generation under which the file's URLs are cached.
		int64_t snapshot_id = 0;
		//! The object path as the service lists and signs it.
		string path;
	};

	explicit TolvaneFileSystem(DatabaseInstance &instance) : instance(instance) {
	}

	static string EncodeStablePath(const Identity &identity);
	//! Fills `out` only when `path` is a well-formed stable path.
	static bool DecodeIdentity(const string &path, Identity &out);
	//! Drops the table from the caches of every attachment of the same service catalog on the same endpoint.
	static void ForgetTableEverywhere(ClientContext &context, const TolvaneSession &session, int64_t catalog_id,
	                                  int64_t schema_id, int64_t table_id);

	//! A presigned URL of the object valid for more than 60 seconds, signed anew when asked or when none is cached.
	TolvaneSignedFile SignedFileToOpen(TolvaneSession &session, const Identity &identity,
	                                   optional_ptr<FileOpener> opener, bool force_resign);
	//! An engine handle on the signed file's URL.
	unique_ptr<FileHandle> OpenSigned(TolvaneSession &session, const TolvaneSignedFile &signed_file,
	                                  FileOpenFlags flags, optional_ptr<FileOpener> opener);

	void Read(FileHandle &handle, void *buffer, int64_t nr_bytes, idx_t location) override;
	int64_t Read(FileHandle &handle, void *buffer, int64_t nr_bytes) override;
	int64_t GetFileSize(FileHandle &handle) override;
	timestamp_t GetLastModifiedTime(FileHandle &handle) override;
	string GetVersionTag(FileHandle &handle) override;
	FileType GetFileType(FileHandle &handle) override;
	vector<OpenFileInfo> Glob(const string &path, FileOpener *opener = nullptr) override;
	bool CanHandleFile(const string &path) override;
	void Seek(FileHandle &handle, idx_t location) override;
	void Reset(FileHandle &handle) override;
	idx_t SeekPosition(FileHandle &handle) override;
	bool CanSeek() override {
		return true;
	}
	bool OnDiskFile(FileHandle &handle) override;
	std::string GetName() const override {
		return "TolvaneFileSystem";
	}
	unique_ptr<FileHandle> OpenFileExtended(const OpenFileInfo &info, FileOpenFlags flags,
	                                        optional_ptr<FileOpener> opener) override;
	bool SupportsOpenFileExtended() const override {
		return true;
	}

private:
	//! Reads through the handle's inner handle; on an expired URL signs the file again and reads once more.
	template <class READ>
	auto ReadResigningOnce(FileHandle &handle, const READ &read, bool restore_position) -> decltype(read(handle));

	DatabaseInstance &instance;
};

//! A stable path opened on a presigned URL; the inner handle is replaced after a re-sign.
//! When the service told the object's size, ETag and modification time, the inner handle is opened only once
//! something needs more than those: the engine opens every file of a scan to check its cached ranges, and a warm
//! scan reads them all from that cache, so that opening each URL in the host's HTTPS file system would be wasted.
class TolvaneFileHandle : public FileHandle {
public:
	TolvaneFileHandle(TolvaneFileSystem &file_system, string path, FileOpenFlags flags, TolvaneSignedFile signed_file,
	                  TolvaneFileSystem::Identity identity, TolvaneSession &session, optional_ptr<FileOpener> opener);

	void Close() override;

	//! The handle reads go to, opened on first use; shared, so that a re-sign on one thread never frees a handle
	//! another still reads.
	shared_ptr<FileHandle> Inner() const;
	void ReplaceInner(unique_ptr<FileHandle> replacement);
	//! The signed file's size, ETag and modification time, when the service told all three and no inner handle is
	//! open yet; else null, and the inner handle answers.
	optional_ptr<const TolvaneSignedFile> KnownObject() const;

	const TolvaneFileSystem::Identity identity;
	TolvaneSession &session;
	optional_ptr<FileOpener> opener;

private:
	TolvaneFileSystem &tolvane_file_system;
	//! What the first inner handle opens.
	const TolvaneSignedFile signed_file;
	mutable mutex inner_lock;
	mutable shared_ptr<FileHandle> inner;
};

} // namespace duckdb
