#pragma once
#include "core/util/map.h"
#include "pages/clients/bigbuffer.h"
#include "pages/clients/clientsgrid.h"

#include <QByteArray>
#include <QFuture>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class QTemporaryDir;

// The clients grid page written straight into UTF-8 from the answer's text,
// on worker threads: the rows come from the few fields the grid shows, read
// out of each credit's JSON text, and are written in the compact form of the
// grid page, several slices of the list at once. The page is byte for byte
// the one the general path makes (readAnswer, RowsBuilder, pageHtml, as
// UTF-8), and an answer the general path would refuse is refused with the
// same message: a credit whose text holds anything the fast reader is not
// sure of (escaped keys, numbers it would have to format, lists or objects
// where a text goes, repeated keys) is read by the general reader instead,
// and a list that does not read as plain JSON goes to the general path
// whole. Every function here may run on any thread.
namespace vorn::clientsgrid {

struct GridPage {
    // The whole page in UTF-8, in parts (in order); the long ones are views
    // over the buffers in keep, valid while the page (or a copy) lives.
    QList<QByteArray> parts;
    std::vector<std::shared_ptr<BigBuffer>> keep;
    // When the page was written to a file (buildGridPageInBackground does it
    // for a page too long to show inline): its path, in a private folder
    // that lives as long as the page (or a copy).
    QString file;
    std::shared_ptr<QTemporaryDir> fileDir;
    // A page of the first rows alone (see buildGridPage), the same cells;
    // empty when none was asked for or needed.
    QList<QByteArray> previewParts;
    // The credits of the rows: a tap on a row's name button hands on the
    // row's reference (generation and row), its payload is made from these.
    std::shared_ptr<GridCredits> credits;
    qsizetype rows = 0; // credits in the list
    QString cant;       // as in Answer
    qint64 sumaSald = 0;
    // Where the time went (milliseconds).
    double decodeMs = 0; // the answer's Base64 and JSON up to listCred's text
    double rowsMs = 0;   // the rows, all slices (wall time)
    double pageMs = 0;   // the page around the rows
    int generalRows = 0; // credits read by the general reader
    bool general = false; // the general path made the whole page
    double fileMs = 0;    // writing the file

    QByteArray html() const; // the parts joined
    qsizetype size() const;
};

// The page from dataResult as received (the Base64 text of the answer's
// JSON object). Raises VornError where base64::tomap, readAnswer or pageHtml
// would, with their message.
// With previewRows, a page of the first previewRows credits alone too
// (GridPage::previewParts), for a list of more than twice as many. A tap on
// a row hands on its reference for the generation.
// With firstRows, the first rows' page is told it as soon as it is written
// (before the other rows are) when the whole page, as long as its first rows
// make it look, will not show inline; the page handed then holds no other
// part yet. The first rows of a plain answer are read from the start of its
// text, before the rest of it is: they may be told for an answer that is
// refused afterwards. Their page then comes with the credits of its own
// rows alone (the same payloads), without cant and sumaSald, and the whole
// page makes no first rows' page again.
GridPage buildGridPage(const QString &dataResult, double height, int threads = 0, int previewRows = 0,
                       quint64 generation = 0, const std::function<void(const GridPage &)> &firstRows = {});
// The same from the decoded answer object.
GridPage buildGridPage(const Map &dataResult, double height, int threads = 0, int previewRows = 0,
                       quint64 generation = 0);
// The general path alone (readAnswer, RowsBuilder, pageHtml, as UTF-8).
GridPage buildGridPageGeneral(const Map &dataResult, double height, quint64 generation = 0);

// buildGridPage of the answer text on a thread of the global pool, and a
// page too long to show inline written to its file there too (see
// GridPage::file), with a page of its first rows to show while the engine
// reads the file; the result holds the page, or the message of the
// VornError it raised.
struct GridPageResult {
    GridPage page;
    QString failure; // empty on success
};
struct GridBuild {
    // The page of the first rows (GridPage::previewParts, with their
    // credits): a screen of rows and a half, read from the start of a long
    // answer before the rest of it is (see buildGridPage; the answer may
    // still be refused), or else as soon as every credit is known to read
    // and the first rows are written (with cant and sumaSald); a page
    // without parts when the whole page is short or the answer's first
    // credits cannot be read.
    QFuture<GridPageResult> firstRows;
    // The whole page, or the failure.
    QFuture<GridPageResult> whole;
};
GridBuild buildGridPageInBackground(const QString &dataResult, double height, quint64 generation = 0);

} // namespace vorn::clientsgrid
