// Query forms of a book (its ".qrs" file) and the style-sheet selection form.
//
// MERO_COLLECTION and MERO_BOOK are resolved through the collection registry: a value that names no
// registered collection or book gives no page (the request is answered 404), never a path into the file
// system.
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <initializer_list>

#include "base/os.h"
#include "gateway/books/qvsgml.h"
#include "gateway/books/qvxol.h"
#include "gateway/books/qvxolhtml.h"
#include "gateway/books/qvxolpage.h"
#include "gateway/qvconfig.h"
#include "gateway/qvexcept.h"
#include "gateway/qvforms.h"
#include "gateway/qvhtml.h"
#include "gateway/qvhttp.h"
#include "gateway/qvlog.h"
#include "gateway/qvutil.h"

namespace {

// The registered collection and book that the environment names; false when either is unknown.
bool _resolve(QvlList* env, QvlXolCollection** collection, QvlXolBook** book, bool needBook) {
  // An absent or empty MERO_BOOK means no book, which is accepted only when needBook is false; a
  // named book that is not registered fails even then.
  const char* c = QvlFormsEnvLookup(env, "MERO_COLLECTION");
  const char* b = QvlFormsEnvLookup(env, "MERO_BOOK");
  // Before initialisation the registry cannot be asked, so the request is treated as naming
  // nothing known.
  if (!c || !QvlXolIsInitialised()) return false;
  *collection = QvlXolFindCollection(c, nullptr);
  if (!*collection) return false;
  *book = nullptr;
  if (b && *b) {
    *book = QvlXolFindBook(*collection, b);
    if (!*book) return false;
  }
  return !needBook || *book;
}

// Builds COLLECTION/books/NAME/NAME.qrs, e.g. "/srv/c/books/travel/travel.qrs"; a path that would
// not fit gives null rather than opening a shortened name.
QvlSgml* _openForms(QvlXolCollection* c, QvlXolBook* b) {
  char path[4096];
  if (snprintf(path, sizeof path, "%s/books/%s/%s.qrs", QvlXolCollectionPath(c), QvlXolBookPath(b),
               QvlXolBookPath(b)) >= (int)sizeof path)
    return nullptr;
  return QvlSgmlNew(path);
}

// Passes over a form's content up to its first end tag; reports fields and the query when asked.
void _formContent(QvlSgml* sgml, QvlString* out) {
  // Reads objects up to the first end tag not consumed inside; with out null, FIELD and QUERY are
  // read and dropped, so the caller's position moves past the whole function.
  QvlSgmlObject* o;
  while ((o = QvlSgmlNextObject(sgml)) != nullptr) {
    int type = QvlSgmlGetType(o);
    if (type == QvlSgmlEndTag) {
      QvlSgmlObjectDelete(o);
      return;
    }
    // Each FIELD becomes a labelled text input; title and variable are escaped because both come
    // from the .qrs file.
    if (type == QvlSgmlStartTag && strcasecmp(QvlSgmlGetTag(o), "FIELD") == 0 && out) {
      const char* title = QvlSgmlGetNamedAttributeValue(o, "TITLE");
      char* t = _QvlXolEscaped(title ? title : "");
      const char* variable = QvlSgmlGetNamedAttributeValue(o, "VARIABLE");
      char* v = _QvlXolEscaped(variable ? variable : "");
      _QvlXolAppendf(out, "<P>%s <INPUT TYPE=TEXT VALUE=\"\" NAME=\"%s\">\n", t, v);
      free(t);
      free(v);
    } else if (type == QvlSgmlStartTag && strcasecmp(QvlSgmlGetTag(o), "QUERY") == 0) {
      // The query text is the next character-data object after the QUERY tag.
      QvlSgmlObject* q = QvlSgmlNextCdataObject(sgml);
      if (q && out) {
        // The query becomes the template the request fills in: #NAME stands for the field NAME; a "$"
        // or a backslash of the query itself is kept as it is. The browser encodes the value once, as it
        // does every field.
        char* data = strdup(QvlSgmlGetData(q));
        if (!data) QVL_RAISE(QVL_EXC_MALLOC);
        QvlCompressWhiteSpace(data);
        // Each character is written at most twice (an escaped "$" or "\"), so 2*len+1 bytes always
        // hold the result.
        char* text = (char*)malloc(2 * strlen(data) + 1);
        if (!text) QVL_RAISE(QVL_EXC_MALLOC);
        char* w = text;
        // Example: "#AUTHOR costs $5" becomes "$AUTHOR costs \$5", so only the former "#" names
        // are filled in.
        for (const char* p = data; *p; p++) {
          if (*p == '$' || *p == '\\') *w++ = '\\';
          *w++ = *p == '#' ? '$' : *p;
        }
        *w = '\0';
        free(data);
        char* value = _QvlXolEscaped(text);
        _QvlXolAppendf(out, "<INPUT TYPE=\"hidden\" VALUE=\"%s\" NAME=\"%s\">\n", value, QVL_HTTP_SEARCH_TEMPLATE);
        free(value);
        free(text);
      }
      if (q) QvlSgmlObjectDelete(q);
      QvlSgmlObjectDelete(o);
      // The query's end tag was read with its content.
      continue;
    }
    QvlSgmlObjectDelete(o);
  }
}

const char* _aliasOf(QvlXolBook* b) {
  const char* alias = QvlXolBookAlias(b);
  return alias ? alias : QvlXolBookPath(b);
}

const char kFormsListTemplate[] =
    "<!DOCTYPE HTML PUBLIC \"-//IETF//DTD HTML//EN\">\n<HTML>\n<HEAD>\n   <TITLE>Query Form List</TITLE>\n</HEAD>\n"
    "<BODY>\n<H1>Query Form List</H1>\n<HR>\nThe following is a list of query forms defined for\n"
    "the book <b>$MERO_BOOKALIAS</b>.\nSelect one to activate the form.\n<PRE><TT>\n$MERO_LISTING\n</TT></PRE>\n"
    "<HR>\n</BODY>\n</HTML>\n";

const char kFormTemplate[] =
    "<!DOCTYPE HTML PUBLIC \"-//IETF//DTD HTML//EN\">\n<HTML>\n<HEAD>\n   <TITLE>$MERO_TITLE</TITLE>\n</HEAD>\n"
    "<BODY>\n<H1>$MERO_TITLE</H1>\n<HR>\nThe following is a query defined to take place on\n"
    "the book <b>$MERO_BOOKALIAS</b>. Fill in the fields,\nthen press the <b>Search</b> button.\n<P>\n"
    "<FORM METHOD=GET ACTION=\"$MERO_URL\">\n$MERO_QUERY\n<HR>\n<INPUT TYPE=\"submit\" VALUE=\"Search\">\n</FORM>\n"
    "</BODY>\n</HTML>\n";

const char kStylesTemplate[] =
    "<!DOCTYPE HTML PUBLIC \"-//IETF//DTD HTML//EN\">\n<HTML>\n<HEAD>\n   <TITLE>Stylesheet Selection</TITLE>\n"
    "</HEAD>\n<BODY>\n<H1>Stylesheet Selection Form</H1>\n<HR>\n<FORM METHOD=GET ACTION=\"$MERO_URL\">\n<DL>\n"
    "<DT>Select a <B>Fulltext</B> Style:\n$MERO_TEXTSTYLES\n</DL><P><DL>\n<DT>Select a <B>TOC</B> style:\n"
    "$MERO_TOCSTYLES\n</DL>\n<HR><INPUT TYPE=submit VALUE=OK>\n</FORM>\n</BODY>\n</HTML>\n";

}  // namespace

// Lists every named FUNCTION of the book's .qrs file as a link to the form page, whose query
// carries the request environment with MERO_FORMSPECMAGIC set to that function's number.
QvlString* QvlXolHtmlGenerateFormsList(QvlDatabase* configuration, QvlList* environment) {
  if (!configuration || !environment) QVL_RAISE(QVL_EXC_POINTER);
  QvlXolCollection* c;
  QvlXolBook* b;
  // An unknown collection or book, or no book at all, gives no page.
  if (!_resolve(environment, &c, &b, true)) return nullptr;
  const char* formPage = QvlCfgLookup("MERO_FORMSPECMAGIC");
  if (!formPage) {
    QvlLogError("MERO_FORMSPEC not set");
    return nullptr;
  }
  QvlSgml* sgml = _openForms(c, b);
  if (!sgml) return nullptr;
  QvlString* listing = QvlStrNew("");
  char* icon = _QvlXolUrlAttr(QvlHtmlGenerateHyperlink("/icons/qvsearch.gif"));
  char* page = strdup(QvlHtmlGenerateHyperlink(formPage));
  QvlList* env = QvlFormsEnvClone(environment);
  // Host and port are removed from the cloned environment so they do not go into the link queries.
  for (const char* n : {"MERO_HOST", "MERO_PORT"}) QvlFormsEnvRemove(env, n);
  // counter advances for every top-level object, not only FUNCTION tags; QvlXolHtmlGenerateForm
  // counts the same way, so the number in a link selects the same function there.
  int counter = 0;
  QvlSgmlObject* o;
  while ((o = QvlSgmlNextObject(sgml)) != nullptr) {
    if (QvlSgmlGetType(o) == QvlSgmlStartTag && strcasecmp(QvlSgmlGetTag(o), "FUNCTION") == 0) {
      int number = counter;
      const char* name = QvlSgmlGetNamedAttributeValue(o, "NAME");
      char* title = name ? _QvlXolEscaped(name) : nullptr;
      QvlSgmlObjectDelete(o);
      // Skipping the function's content here keeps its fields and query from moving the counter.
      _formContent(sgml, nullptr);
      counter++;
      // A FUNCTION without NAME still takes a number but gets no link.
      if (title) {
        char n[16];
        snprintf(n, sizeof n, "%d", number);
        // Overwritten on each pass, so each link carries only its own number.
        _QvlXolEnvSet(env, "MERO_FORMSPECMAGIC", n);
        QvlString* query = QvlFormsEnvToString(env);
        QvlStrPrependCStr(query, "?");
        QvlStrPrependCStr(query, page);
        char* link = _QvlXolUrlAttr(QvlStrCString(query));
        _QvlXolAppendf(listing, "<IMG SRC=\"%s\" ALIGN=MIDDLE ALT=\"[]\"> <A HREF=\"%s\"><B>%d.  %s</B></A>\n", icon, link,
                 number, title);
        free(link);
        QvlStrDelete(query);
        free(title);
      }
      continue;
    }
    QvlSgmlObjectDelete(o);
    counter++;
  }
  QvlSgmlDelete(sgml);
  QvlList* vars = QvlListNew();
  // The book's alias, or its name when it has none, is shown escaped.
  char* alias = _QvlXolEscaped(_aliasOf(b));
  _QvlXolEnvSet(vars, "MERO_BOOKALIAS", alias);
  _QvlXolEnvSet(vars, "MERO_LISTING", QvlStrCString(listing));
  QvlString* out = QvlHtmlFramePage("tmpl_querylist.html", kFormsListTemplate, vars);
  QvlListDelete(vars, QvlFormsDataPairDelete);
  QvlListDelete(env, QvlFormsDataPairDelete);
  QvlStrDelete(listing);
  free(alias);
  free(icon);
  free(page);
  return out;
}

// Rebuilds the form of the function whose number is MERO_FORMSPECMAGIC: its fields as inputs and
// its query as the hidden search template, posted to the book at the reader's address.
QvlString* QvlXolHtmlGenerateForm(QvlDatabase* configuration, QvlList* environment) {
  if (!configuration || !environment) QVL_RAISE(QVL_EXC_POINTER);
  QvlXolCollection* c;
  QvlXolBook* b;
  if (!_resolve(environment, &c, &b, true)) return nullptr;
  const char* wanted = QvlFormsEnvLookup(environment, "MERO_FORMSPECMAGIC");
  if (!wanted) return nullptr;
  char* end = nullptr;
  long number = strtol(wanted, &end, 10);
  // Text that does not start with a number, or a negative number, gives no page; "3x" still
  // selects function 3.
  if (end == wanted || number < 0) return nullptr;
  const char* address = QvlFormsEnvLookup(environment, "MERO_SUBDOCADDR");
  // An address holding ".." is dropped, so the form then posts to the book itself.
  if (!address || strstr(address, "..")) address = "";
  QvlSgml* sgml = _openForms(c, b);
  if (!sgml) return nullptr;
  int counter = 0;
  QvlString* fields = nullptr;
  char* title = nullptr;
  QvlSgmlObject* o;
  // Stops once the chosen function has been read; a number beyond the last function leaves fields
  // null and gives no page.
  while (!fields && (o = QvlSgmlNextObject(sgml)) != nullptr) {
    if (QvlSgmlGetType(o) == QvlSgmlStartTag && strcasecmp(QvlSgmlGetTag(o), "FUNCTION") == 0) {
      if (counter == number) {
        const char* name = QvlSgmlGetNamedAttributeValue(o, "NAME");
        title = _QvlXolEscaped(name ? name : "Query Form");
        fields = QvlStrNew("");
        QvlSgmlObjectDelete(o);
        _formContent(sgml, fields);
        break;
      }
      QvlSgmlObjectDelete(o);
      // Other functions are skipped whole so their content does not move the counter.
      _formContent(sgml, nullptr);
      counter++;
      continue;
    }
    QvlSgmlObjectDelete(o);
    counter++;
  }
  QvlSgmlDelete(sgml);
  if (!fields) return nullptr;
  // The hits come in the styles and at the contents depth the reader came with.
  QvlHtmlAppendViewFields(fields, environment);
  QvlList* vars = QvlListNew();
  char* alias = _QvlXolEscaped(_aliasOf(b));
  _QvlXolEnvSet(vars, "MERO_BOOKALIAS", alias);
  _QvlXolEnvSet(vars, "MERO_TITLE", title);
  // The form's action is the book's hyperlink at the reader's address, escaped for an attribute.
  char* url = _QvlXolUrlAttr(QvlHtmlGenerateHyperlink(QvlXolCollectionPath(c), QvlXolBookPath(b), address));
  _QvlXolEnvSet(vars, "MERO_URL", url);
  _QvlXolEnvSet(vars, "MERO_QUERY", QvlStrCString(fields));
  QvlString* out = QvlHtmlFramePage("tmpl_queryform.html", kFormTemplate, vars);
  QvlListDelete(vars, QvlFormsDataPairDelete);
  QvlStrDelete(fields);
  free(alias);
  free(title);
  free(url);
  return out;
}

namespace {

// Writes a radio for the default, checked when no style is set or the set one equals it, then one
// per "name=label" pair of list; "print.v=Print;big.v=Large" adds two radios.
void _styleChoices(QvlString* out, const char* field, const char* deflt, const char* current, const char* list) {
  _QvlXolAppendf(out, "<DD><INPUT TYPE=radio NAME=\"%s\" VALUE=\"%s\"%s> %s\n", field, deflt,
           (!current || strcmp(current, deflt) == 0) ? " CHECKED" : "", "default");
  for (const char* p = list; p && *p;) {
    const char* eq = strchr(p, '=');
    // A pair without "=" ends the list; everything after it is ignored.
    if (!eq) break;
    const char* semi = strchr(eq + 1, ';');
    // Plain copies: an escape below can raise, and a raise skips destructors.
    char* name = QvlStrDupN(p, (size_t)(eq - p));
    // The last pair has no ";", so its label runs to the end of the text.
    char* label = semi ? QvlStrDupN(eq + 1, (size_t)(semi - eq - 1)) : QvlStrDup(eq + 1);
    char* n = _QvlXolEscaped(name);
    char* l = _QvlXolEscaped(label);
    _QvlXolAppendf(out, "<DD><INPUT TYPE=radio NAME=\"%s\" VALUE=\"%s\"%s> %s\n", field, n,
             current && strcmp(name, current) == 0 ? " CHECKED" : "", l);
    free(n);
    free(l);
    OSfree(name);
    OSfree(label);
    if (!semi) break;
    p = semi + 1;
  }
}

}  // namespace

// Offers the full-text and contents styles of the collection and, when named, the book, with the
// current ones checked, as a form that posts back to that collection or book.
QvlString* QvlXolHtmlGenerateStylesForm(QvlDatabase* configuration, QvlList* environment) {
  if (!configuration || !environment) QVL_RAISE(QVL_EXC_POINTER);
  // Checked before anything is resolved, so a server without the key never reads collection
  // settings.
  if (!QvlCfgLookup("MERO_STYLESMAGIC")) {
    QvlLogError("MERO_STYLESMAGIC not set");
    return nullptr;
  }
  QvlXolCollection* c;
  QvlXolBook* b;
  if (!_resolve(environment, &c, &b, false)) return nullptr;
  // Both configuration levels are loaded before the lookups below, so the style keys and the lists
  // of alternatives come from this collection and book.
  QvlCfgInitialise(QVL_CFG_COLLECTION, QvlXolCollectionPath(c));
  if (b) {
    char dir[2048];
    // A book folder path too long for dir leaves only the collection level loaded.
    if (snprintf(dir, sizeof dir, "%s/books/%s", QvlXolCollectionPath(c), QvlXolBookPath(b)) < (int)sizeof dir)
      QvlCfgInitialise(QVL_CFG_BOOK, dir);
  }
  QvlString* text = QvlStrNew("");
  QvlString* toc = QvlStrNew("");
  _styleChoices(text, "MERO_FULLTEXTSTYLE", "fullhtml.v", QvlCfgLookup("MERO_FULLTEXTSTYLE"),
                QvlCfgLookup("MERO_ALTTEXTSTYLES"));
  _styleChoices(toc, "MERO_TOCSTYLE", "tochtml.tv", QvlCfgLookup("MERO_TOCSTYLE"), QvlCfgLookup("MERO_ALTTOCSTYLES"));
  QvlList* vars = QvlListNew();
  _QvlXolEnvSet(vars, "MERO_TEXTSTYLES", QvlStrCString(text));
  _QvlXolEnvSet(vars, "MERO_TOCSTYLES", QvlStrCString(toc));
  // Without a book the form posts to the collection itself.
  char* url = _QvlXolUrlAttr(QvlHtmlGenerateHyperlink(QvlXolCollectionPath(c), b ? QvlXolBookPath(b) : nullptr));
  _QvlXolEnvSet(vars, "MERO_URL", url);
  QvlString* out = QvlHtmlFramePage("tmpl_stylesform.html", kStylesTemplate, vars);
  QvlListDelete(vars, QvlFormsDataPairDelete);
  QvlStrDelete(text);
  QvlStrDelete(toc);
  free(url);
  return out;
}
