#pragma once

#include "sandbox/api.hpp"
#include "sandbox/state.hpp"

namespace mibu::sandbox {

// Whether a path belongs to the login service, which answers in MallJsonResult; everything else
// answers in the open API envelope.
bool is_login_path(const std::string& path);

// Finds the endpoint, checks the token where the endpoint wants one (filling request.account)
// and runs its handler. Faults are not applied here.
Answer route_request(SandboxContext& context, ApiRequest& request);

// A refusal in the envelope of the service the path belongs to (used for injected faults).
Answer service_failure(const ApiRequest& request, const ApiError& error);

}  // namespace mibu::sandbox
