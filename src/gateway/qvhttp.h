// HTTP request evaluation and GET dispatch of the request engine.
//
// The engine's main collects the request line, the header fields (through QvlHttpParseRequestField into a
// field table made by QvlHttpFieldDatabaseNew) and the body, and QvlHttpEvaluateRequest turns them into one
// complete response: status line, header lines, empty line, body. Along the way the query becomes the
// request's forms environment, image-map clicks and redirect commands are answered, access control is
// applied, CGI URLs go to the CGI runner, and GET and HEAD are dispatched by URL to the home page,
// configured pages, collections and books, plain files below the document root and directory listings.
//
// Request paths are decoded once (%XX) and then normalised before any prefix test, and a file is only
// sent when, with every symbolic link resolved, it is a regular file inside the document root.
#ifndef TAVORIN_GATEWAY_QVHTTP_H
#define TAVORIN_GATEWAY_QVHTTP_H

#include "gateway/qvdb.h"
#include "gateway/qvlist.h"
#include "gateway/qvstatus.h"
#include "gateway/qvstring.h"

// Request lines longer than this are answered 414 ("Request-URI Too Long").
#define QVL_HTTP_MAX_REQUEST_LINE 8192
// Header lines longer than this (the engine's 16384-byte read area less its terminator) are not cut:
// the request that carried one is answered 400.
#define QVL_HTTP_MAX_FIELD_LINE 16383
// How many times an image-map target may lead to another evaluation of the request.
#define QVL_HTTP_MAX_ISMAP_DEPTH 4
// The request variable in which a query form sends its search template: $NAME in it stands for the form's
// field NAME (a backslash keeps the next character as it is). The search a reader types, MERO_SEARCH, is
// never read as a template.
#define QVL_HTTP_SEARCH_TEMPLATE "MERO_SEARCHTEMPLATE"

// ---------------------------------------------------------------------------------------------------------
// Field table of the request.

// A new field table (keys folded to upper case; values are heap strings owned by the table).
QvlDatabase* QvlHttpFieldDatabaseNew(void);
// Frees the table and its values; null raises -3.
void QvlHttpFieldDatabaseDelete(QvlDatabase* table);
// Parses one header line "Name: value" (with its CR LF or LF) into the table. Only Accept, From,
// If-Modified-Since, Authorization, Referer, User-Agent, Content-type, Content-length, Location and Status
// are kept (whole names, any case); Accept values are joined with ", ". A line longer than
// QVL_HTTP_MAX_FIELD_LINE marks the table so that its request is answered 400. Null arguments raise -3.
void QvlHttpParseRequestField(QvlDatabase* table, const char* line);
// The peer fields of a connection: MERO_REMOTE_IP (dotted address, "UNKNOWN ADDRESS" when the peer cannot
// be had), MERO_REMOTE_HOST (the peer's name when its forward lookup confirms the address, else
// "unknown_host"; lower case) and MERO_REMOTE_USER ("unknown_user").
void QvlHttpAddRemoteDataFields(QvlDatabase* table, int descriptor);

// The peer of a connection: its numeric address and, when the reverse lookup gives a name whose forward
// lookup lists that address again, the name. Looked up once per process and descriptor; the result is
// the module's own.
struct QvlHttpPeer {
  bool known;     // the descriptor is a connected Internet socket
  bool named;     // a confirmed name was found
  int peerError;  // errno of a getpeername that failed (not a socket, not connected), else 0
  char address[64];
  char name[1025];
};
const QvlHttpPeer* QvlHttpPeerNames(int descriptor);

// ---------------------------------------------------------------------------------------------------------
// Request evaluation.

// The complete response to one request. The protocol word must read HTTP/0.9 or HTTP/1.x (any case;
// answers are HTTP/1.0), else 400; a line without method, URL or protocol is answered 400. GET and HEAD
// are served, PUT, POST and DELETE outside the CGI prefix are answered 405, other methods 501. body is
// the request body (Content-length bytes, not terminated) or null. Null line or table raise -3.
QvlString* QvlHttpEvaluateRequest(const char* requestLine, QvlDatabase* fields, const char* body);

// Whether the query is an image-map click "digits,digits" and nothing else; x and y receive the numbers.
int QvlLooksLikeIsmapXY(const char* query, double* x, double* y);
// The URL that the image map at the site path mapPath gives for the point, or null. The map is read only
// from below the document root (symbolic links resolved); a null mapPath raises -3.
QvlString* QvlEvaluateIsmapRequest(const char* mapPath, double x, double y);

// Adds the engine variables from the configuration: MERO_HOST and MERO_PORT always (they describe this
// server, so they replace same-named pairs of the request); MERO_MAXBYTES and MERO_ELEMENTADDRTYPE when
// the request did not choose them; MERO_COLLECTION (the value of MERO_COLLECTMAGIC) when absent.
void QvlHttpAddEngineVariables(QvlList* environment);
// Decodes every value of the environment in place, once (QvlDecodeFormValue): "+" to blank and %XX to
// its byte in one pass. Names are left as they came.
void QvlHttpDecodeEnvValues(QvlList* environment);

// ---------------------------------------------------------------------------------------------------------
// GET dispatch and responses.
//
// The QvlDatabase* `fields` handed to page builders is the request's header-field table.

// The whole 200 response for a site path, or an empty string with *status 404 when nothing answers it.
// The path is copied and normalised here; "/" is the home page when MERO_HOMEPAGE is set.
QvlString* QvlHttpDispatchGet(const char* path, QvlDatabase* fields, QvlList* environment, int* status);
// With streaming on (the engine turns it on), a file response holds only the status and header lines, and
// its body is left open as a descriptor for the caller to send; off (the default), the body is part of the
// response. QvlHttpTakeFileBody hands the pending body's descriptor (-1 when none) and its length to the
// caller, who closes it; QvlHttpDropFileBody closes and forgets it.
void QvlHttpStreamFileBodies(int on);
int QvlHttpTakeFileBody(long long* length);
void QvlHttpDropFileBody(void);

// The dispatcher's response, or the status page of its status.
QvlString* QvlHttpEvaluateGetRequest(const char* path, QvlDatabase* fields, QvlList* environment);
// The status line and header lines that a GET of the same path would answer, without any body.
QvlString* QvlHttpEvaluateHeadRequest(const char* path, QvlDatabase* fields, QvlList* environment);
// 405 status pages.
QvlString* QvlHttpEvaluatePutRequest(const char* path, QvlDatabase* fields, QvlList* environment);
QvlString* QvlHttpEvaluatePostRequest(const char* path, QvlDatabase* fields, QvlList* environment);
QvlString* QvlHttpEvaluateDeleteRequest(const char* path, QvlDatabase* fields, QvlList* environment);

// The 200 response around a generated page, which it takes over and deletes; the 404 status page when
// page is null.
QvlString* QvlHttpGeneratePageResponse(QvlString* page);
// The response carrying a file: rooted, the path is a site path below the document root (the working
// directory when MERO_ROOTDIR is unset) and must resolve inside it; otherwise it is a file-system path
// the caller has vouched for, and one inside a registered collection must resolve inside that collection.
// Only regular files are sent; anything else, or a file that is not there or cannot be opened, is answered
// 404 with an error-log line naming the file and the reason. With MERO_CONFIRM "GRAPHICS" or "ALL" and a file larger than the
// environment's MERO_MAXBYTES, the retrieval confirmation page is answered instead (when its template
// exists). A null path raises -3.
QvlString* QvlHttpGenerateSendFileResponse(const char* path, const char* type, int rooted,
                                           QvlList* environment);

#endif
