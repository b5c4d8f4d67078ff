#pragma once

#include <QString>

namespace httplib {
struct Request;
struct Response;
} // namespace httplib

// What `vantor-mirror serve` adds to each file it serves and how it reports a request.

// The Cache-Control header of the file's kind (cacheHeaders), set on every file served.
void addCacheHeaders(const httplib::Request &request, httplib::Response &response);

// One line per request on standard output, as a server's access log: time, client address,
// method, path, status and bytes of the body. Written whole from any of the server's threads.
void logRequest(const httplib::Request &request, const httplib::Response &response);

// Why binding the listening socket just failed, in words (read from the system's last error).
QString bindFailureReason();
