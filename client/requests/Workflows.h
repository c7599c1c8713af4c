// The request workflows the worker threads run, one per request type (the
// device-token grant serves two). Each runs on its request's worker thread,
// owns the record while it runs, calls the host's callback exactly once and
// returns the status it reported, which nobody needs. WorkflowTable.h
// selects one by its request-type name.
#pragma once

#include <string>

struct RequestData;

// Refresh-token grant ("fetchTokenFromRefreshToken"); the reply as received.
int fetchAccessTokenForRefreshToken(RequestData* inRequest);
// Device-token grant ("fetchTokenFromDeviceToken": the reply as received;
// "fetchAccessTokenFromDeviceToken": the callback document).
int fetchAccessTokenForDeviceToken(RequestData* inRequest);
// Sends the device-token grant; outReply gets the reply body. The status
// of the exchange: 0, 1 for an empty reply, or the mapped connector result.
int sendAccessTokenRequestForDeviceToken(RequestData* inRequest, std::string* outReply);
// Authorization-code grant of a sign-in key ("fetchDeviceTokenFromKey").
int fetchDeviceTokenForKey(RequestData* inRequest);
// Device sign-in with user name and password ("KOBLogin").
int ZELKOBLogin(RequestData* inRequest);
// Continue token for another client ("fetchContinueToken").
int fetchContinueToken(RequestData* inRequest);
// Revocation of the user's device token and removal of the user's data.
int revokeDeviceToken(RequestData* inRequest);
// Sign-out of one client; revokes when the user is no other client's default.
int logOutUserForClient(RequestData* inRequest);
