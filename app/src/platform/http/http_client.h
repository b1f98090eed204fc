#pragma once

#include <QByteArray>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "core/app_error.h"

namespace tobrin {

// The request did not complete within its time-out (or a transfer made no progress for too long).
class TimeoutError : public AppError {
  public:
    using AppError::AppError;
};

// The request could not be carried: no route, refused or reset connection, a certificate that does not
// check out, an answer cut short, or the caller's abort flag.
class TransportError : public AppError {
  public:
    using AppError::AppError;
};

// The answer was longer than the request allowed (HttpRequest::maxBodyBytes): the rest was not read.
class AnswerTooLong : public TransportError {
  public:
    using TransportError::TransportError;
};

// A server address the client will not speak to: no URL with a scheme and a host, or plain http to another
// computer. Its text is English for the logs; screens say it in the interface language from `address`.
class InvalidServerAddress : public FormatError {
  public:
    InvalidServerAddress(const QString& message, const QString& address, bool insecure)
        : FormatError(message), address_(address), insecure_(insecure) {}

    const QString& address() const { return address_; }
    // The address parses, but only https is allowed to it.
    bool insecure() const { return insecure_; }

  private:
    QString address_;
    bool insecure_;
};

struct HttpRequest {
    QByteArray method = "GET";  // GET, POST, PUT or HEAD
    QUrl url;
    std::vector<std::pair<QByteArray, QByteArray>> headers;  // sent in this order
    QByteArray body;  // sent for POST and PUT (an empty body is sent as Content-Length 0)
    // PUT only: the body is read from this file as it is sent, instead of `body`.
    QString bodyFile;
    std::chrono::milliseconds timeout{90000};
    // A transfer that moves no byte for this long fails as a time-out; zero: no such limit.
    std::chrono::milliseconds stallTimeout{0};
    // Plain http to any host, straight (never through a proxy): for devices on the local network that
    // speak only http. Off: only https, or http to this computer.
    bool plainHttpOnNetwork = false;
    // A response body longer than this many bytes ends the request with AnswerTooLong as soon as it is
    // seen (a declared length past it before any byte of the body; the rest is not read); zero: no limit.
    qint64 maxBodyBytes = 0;
    // When set, the body of a 200 answer is handed here piece by piece instead of being kept (a false
    // answer ends the request with TransportError); other answers are kept as usual.
    std::function<bool(const char* data, qint64 size)> bodyWriter;
};

struct HttpResponse {
    int status = 0;
    QByteArray body;
    std::vector<std::pair<QByteArray, QByteArray>> headers;  // names in lower case, in order

    // The value of the first header of that (lower-case) name, or empty.
    QByteArray header(const QByteArray& name) const;
};

// A blocking HTTP client over libcurl, for worker threads. Only https URLs, or http to this computer's
// loopback addresses, are sent; anything else fails with FormatError before a connection is made.
// Certificates are checked, redirects are never followed (a 3xx is returned as it came) and the abort
// flag, when given, ends a running request with TransportError. Exception texts name the method and the
// URL, never headers or bodies.
class HttpClient {
  public:
    explicit HttpClient(std::shared_ptr<std::atomic_bool> abortFlag = {});

    HttpResponse send(const HttpRequest& request) const;

    // Throws FormatError when `url` is not one this client sends to.
    static void checkUrlAllowed(const QUrl& url, bool plainHttpOnNetwork = false);
    static bool isLoopbackHost(const QString& host);

  private:
    std::shared_ptr<std::atomic_bool> abortFlag_;
};

}  // namespace tobrin
