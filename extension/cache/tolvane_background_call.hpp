#pragma once

#include <exception>
#include <functional>
#include <thread>
#include <utility>

namespace duckdb {

//! A call run on a thread of its own while the caller goes on; its result, or what it threw, is taken once it ended.
//! A call never taken is waited for when the object goes.
template <class RESULT>
class TolvaneBackgroundCall {
public:
	explicit TolvaneBackgroundCall(std::function<RESULT()> call)
	    : thread([this, call]() {
		      try {
			      result = call();
		      } catch (...) {
			      error = std::current_exception();
		      }
	      }) {
	}
	~TolvaneBackgroundCall() {
		if (thread.joinable()) {
			thread.join();
		}
	}
	TolvaneBackgroundCall(const TolvaneBackgroundCall &) = delete;
	TolvaneBackgroundCall &operator=(const TolvaneBackgroundCall &) = delete;

	//! Waits for the call and answers its result; throws what it threw. Once taken, the result is gone.
	RESULT Take() {
		if (thread.joinable()) {
			thread.join();
		}
		if (error) {
			std::rethrow_exception(error);
		}
		return std::move(result);
	}

private:
	RESULT result {};
	std::exception_ptr error;
	//! Last, so that the call starts once the result and the error exist.
	std::thread thread;
};

} // namespace duckdb
