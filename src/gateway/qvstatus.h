// Status answers of the gateway and its small built-in pages: the status response for an HTTP status code
// (from the locale's page file "http<code>.html" below the document root, else the built-in status page),
// the 301/302 redirect, the directory listing page and the retrieval confirmation page.
//
// Every status response and redirect records its status for the access log. Status lines read
// "HTTP/1.0", the code, the reason text and a blank before CR LF.
#ifndef TAVORIN_GATEWAY_QVSTATUS_H
#define TAVORIN_GATEWAY_QVSTATUS_H

#include "gateway/qvstring.h"

// HTTP status codes, with their own numbers.
enum QvlHttpStatusCode {
  QVL_HTTP_OK = 200,
  QVL_HTTP_CREATED = 201,
  QVL_HTTP_ACCEPTED = 202,
  QVL_HTTP_PROVISIONAL = 203,
  QVL_HTTP_NO_RESPONSE = 204,
  QVL_HTTP_DELETED = 205,
  QVL_HTTP_MODIFIED = 206,
  QVL_HTTP_MOVED_PERMANENTLY = 301,
  QVL_HTTP_MOVED_TEMPORARILY = 302,
  QVL_HTTP_METHOD = 303,
  QVL_HTTP_NOT_MODIFIED = 304,
  QVL_HTTP_BAD_REQUEST = 400,
  QVL_HTTP_UNAUTHORIZED = 401,
  QVL_HTTP_PAYMENT_REQUIRED = 402,
  QVL_HTTP_FORBIDDEN = 403,
  QVL_HTTP_NOT_FOUND = 404,
  QVL_HTTP_METHOD_NOT_ALLOWED = 405,
  QVL_HTTP_NONE_ACCEPTABLE = 406,
  QVL_HTTP_PROXY_AUTH_REQUIRED = 407,
  QVL_HTTP_REQUEST_TIMEOUT = 408,
  QVL_HTTP_ENTITY_TOO_LARGE = 413,  // a request body above the engine's limit
  QVL_HTTP_URI_TOO_LONG = 414,      // a request line above the engine's limit
  QVL_HTTP_SERVER_ERROR = 500,
  QVL_HTTP_NOT_IMPLEMENTED = 501,
  QVL_HTTP_BAD_GATEWAY = 502,
  QVL_HTTP_SERVICE_UNAVAILABLE = 503,
  QVL_HTTP_GATEWAY_TIMEOUT = 504,
};

// Reason text of a code, or null for a code outside the table (such a code is answered as 500).
const char* QvlHttpStatusText(int code);

// Appends the status line "HTTP/1.0 <code> <text> \r\n"; a code outside the table gives the 500 line.
QvlString* QvlHttpAppendStatusLine(QvlString* response, int code);

// The complete status response: status line, the basic header lines for text/html, for 401 the
// authentication challenge, the empty line and the page. The page is the locale's file
// "/<locale>/http<code>.html" below the document root with $MERO_ADMINISTRATOR substituted, else the
// built-in status page. The access log records the code as given, even one outside the table.
QvlString* QvlHttpGenerateMessage(int code);

// The complete redirect response (301 or 302; any other code gives the 500 status line) whose Location
// line carries url. Bytes of url that may not stand in a URL (blank, control bytes such as CR and LF,
// bytes above 126, <, >, ", #) are percent-encoded, in the Location line and in the page alike. Header
// lines come in the order Date, Server, MIME-Version, Content-type, Content-length, Location.
QvlString* QvlHttpGenerateRedirectMessage(int code, const char* url);

// The built-in status page, "code text" in its title and heading. The text is HTML: callers escape what
// they put into it. A null text raises -3.
QvlString* QvlHtmlGenerateDefaultMessage(QvlHttpStatusCode code, const char* text);

// The listing page of the directory at the site path below the document root (the working directory when
// MERO_ROOTDIR is unset), framed by the template "tmpl_directorylist.html" or the built-in one with the
// variables MERO_DIRECTORY (the path, HTML-escaped) and MERO_LISTING. Hidden entries (names beginning with
// ".") are left out, ".." is kept. Null when there is nothing to list: the directory cannot be read, or it
// lies outside the document root once symbolic links are resolved. With MERO_DIRSKIPBACK set and not
// "NO", an unreadable directory is replaced by its nearest readable parent below the root, and the page
// then lists and links that parent. Raises -3 for a null path and, as base URLs do, without MERO_HOST.
QvlString* QvlHtmlGenerateDirectoryListing(const char* path);

// The page that asks before a file of size bytes at url is sent, from the template "confirm.html" with
// MERO_ORIGINAL_URL, MERO_TRANSFORMED_URL (url with MERO_MAXBYTES set to the suggested budget: size plus
// 7500, rounded down to a multiple of 5000) and MERO_REQUEST_SIZE. Null when the template cannot be
// loaded. A null url raises -3.
QvlString* QvlHtmlGenerateRetrievalConfirmation(const char* url, unsigned int size);

// The administrator address shown on status and exception pages: MERO_ADMINISTRATOR, else "root";
// without an at sign the configured MERO_HOST follows one. A new string, HTML-escaped.
QvlString* QvlHtmlAdministratorAddress(void);

#endif
