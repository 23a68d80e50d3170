#include "scan/tolvane_no_redirect_opener.hpp"

namespace duckdb {

namespace {

unique_ptr<HTTPParams> FollowingNoRedirect(unique_ptr<HTTPParams> params) {
	params->follow_location = false;
	return params;
}

} // namespace

unique_ptr<HTTPParams> TolvaneNoRedirectOpener::NoRedirectUtil::InitializeParameters(DatabaseInstance &db,
                                                                                     const string &path) {
	return FollowingNoRedirect(inner.InitializeParameters(db, path));
}

unique_ptr<HTTPParams> TolvaneNoRedirectOpener::NoRedirectUtil::InitializeParameters(ClientContext &context,
                                                                                     const string &path) {
	return FollowingNoRedirect(inner.InitializeParameters(context, path));
}

unique_ptr<HTTPParams>
TolvaneNoRedirectOpener::NoRedirectUtil::InitializeParameters(optional_ptr<FileOpener> opener,
                                                              optional_ptr<FileOpenerInfo> info) {
	return FollowingNoRedirect(inner.InitializeParameters(opener, info));
}

string TolvaneNoRedirectOpener::NoRedirectUtil::GetName() const {
	return inner.GetName();
}

TolvaneNoRedirectOpener::TolvaneNoRedirectOpener(FileOpener &inner) : inner(inner), util(inner.GetHTTPUtil()) {
}

SettingLookupResult TolvaneNoRedirectOpener::TryGetCurrentSetting(const string &key, Value &result,
                                                                  FileOpenerInfo &info) {
	return inner.TryGetCurrentSetting(key, result, info);
}

SettingLookupResult TolvaneNoRedirectOpener::TryGetCurrentSetting(const string &key, Value &result) {
	return inner.TryGetCurrentSetting(key, result);
}

optional_ptr<ClientContext> TolvaneNoRedirectOpener::TryGetClientContext() {
	return inner.TryGetClientContext();
}

optional_ptr<DatabaseInstance> TolvaneNoRedirectOpener::TryGetDatabase() {
	return inner.TryGetDatabase();
}

HTTPUtil &TolvaneNoRedirectOpener::GetHTTPUtil() {
	return util;
}

Logger &TolvaneNoRedirectOpener::GetLogger() const {
	return inner.GetLogger();
}

} // namespace duckdb
