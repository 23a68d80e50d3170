#pragma once

#include <string>
#include <utility>
#include <variant>

namespace tolvane {

// A refusal worded for people: every failure of the desktop program is one sentence.
struct Failure {
	std::string text;
};

// What an operation that succeeds with nothing to say answers.
struct Done {};

// Either a value or a failure text; the failure is never thrown.
template <class T>
class Outcome {
public:
	Outcome(T value) : state_(std::in_place_index<0>, std::move(value)) {
	}
	Outcome(Failure failure) : state_(std::in_place_index<1>, std::move(failure)) {
	}

	bool ok() const {
		return state_.index() == 0;
	}
	explicit operator bool() const {
		return ok();
	}
	T &value() {
		return std::get<0>(state_);
	}
	const T &value() const {
		return std::get<0>(state_);
	}
	const std::string &failure() const {
		return std::get<1>(state_).text;
	}

private:
	std::variant<T, Failure> state_;
};

} // namespace tolvane
