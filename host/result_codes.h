// The result values of the module's contract that carry a meaning of their own, by the names
// this module gives them. 0 is success; a length or a count is returned as itself.
// Plain int32_t values rather than an enum: they are the operations' results as they are, and
// the failure values handed to GuardBoundary, whose type they must not change.
#pragma once

#include <cstdint>

// Failure, or nothing found: also a value that does not fit the caller's buffer, and an answer
// that OnQueryInfo or MatchAnswer did not take.
inline constexpr int32_t kFailed = -1;
// What was asked for is not there: a value query's key is missing, or a resource lookup found
// only web resources (the caller is given the first of them).
inline constexpr int32_t kNotFound = -10;
// OnQueryInfo or MatchAnswer took the answer.
inline constexpr int32_t kAnswerUsed = 1;

// CheckAccessToken's answers besides 0: the token differs (or is null), it has expired, the
// holder is not on the user's list, there is no entry for the user.
inline constexpr int32_t kTokenWrong = -1;
inline constexpr int32_t kTokenExpired = -2;
inline constexpr int32_t kTokenHolderUnknown = -3;
inline constexpr int32_t kTokenUserUnknown = -4;
