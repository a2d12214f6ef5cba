// RecordStore: the back end chosen at construction does the work (backend.h).
#include "host/records/store.h"

#include "host/records/backend.h"

namespace itpost {

// Never consults a StoreSettings, so a data directory set to PostgreSQL must go through the other
// constructor.
RecordStore::RecordStore() : backend_(MakeSqliteBackend()) {}

// An empty connection string picks SQLite and "dbname=x" picks PostgreSQL. The choice holds for
// the store's life, as backend_ is not replaced afterwards.
RecordStore::RecordStore(const StoreSettings& settings)
    : backend_(settings.postgres() ? MakePgBackend(settings.connection) : MakeSqliteBackend()) {}

// Defined here because store.h only forward-declares StoreBackend, and unique_ptr needs the
// complete type to delete it.
RecordStore::~RecordStore() = default;  // each back end rolls back what is still open

void RecordStore::declare(const FileSchema& schema) {
    backend_->declare(schema);
}
void RecordStore::openKeyed(Status& status, std::string_view path, int keyPath, Handle& handle) {
    backend_->openKeyed(status, path, keyPath, handle);
}
// The record comes as a bare pointer without a length, so the caller must supply as many bytes as
// the file's declared schema gives; nothing at this level can check it.
void RecordStore::add(Status& status, Handle h, const void* record) {
    backend_->add(status, h, record);
}
void RecordStore::read(Status& status, Handle h, void* record, int mode) {
    backend_->read(status, h, record, mode);
}
void RecordStore::rewrite(Status& status, Handle h, const void* record) {
    backend_->rewrite(status, h, record);
}
void RecordStore::remove(Status& status, Handle h, const void* record) {
    backend_->remove(status, h, record);
}
// The handle comes before the path here, the reverse of openKeyed.
void RecordStore::openNumbered(Status& status, Handle& handle, std::string_view path) {
    backend_->openNumbered(status, handle, path);
}
void RecordStore::readNumber(Status& status, Handle h, void* record, std::int32_t number) {
    backend_->readNumber(status, h, record, number);
}
void RecordStore::writeNumber(Status& status, Handle h, const void* record, std::int32_t number) {
    backend_->writeNumber(status, h, record, number);
}
void RecordStore::close(Status& status, Handle h) {
    backend_->close(status, h);
}
Status RecordStore::begin() {
    return backend_->begin();
}
Status RecordStore::abort() {
    return backend_->abort();
}
Status RecordStore::commit() {
    return backend_->commit();
}
// Asked of the back end each time: a failed write can end a transaction without commit or abort,
// and a flag kept here would then be stale.
bool RecordStore::inTransaction() const {
    return backend_->inTransaction();
}
Status RecordStore::beginTrial() {
    return backend_->beginTrial();
}
Status RecordStore::endTrial() {
    return backend_->endTrial();
}
bool RecordStore::inTrial() const {
    return backend_->inTrial();
}
Status RecordStore::beginGroup() {
    return backend_->beginGroup();
}
Status RecordStore::commitGroup() {
    return backend_->commitGroup();
}
Status RecordStore::endGroup() {
    return backend_->endGroup();
}
Status RecordStore::abandonGroup() {
    return backend_->abandonGroup();
}
bool RecordStore::groupCommitPending() const {
    return backend_->groupCommitPending();
}
// On PostgreSQL, a 0 from commitGroup may mean only that the COMMIT was sent, so call this before
// relying on the group being stored.
Status RecordStore::confirmGroup() {
    return backend_->confirmGroup();
}
bool RecordStore::inGroup() const {
    return backend_->inGroup();
}
Status RecordStore::createFiles(const std::string& directory) {
    return backend_->createFiles(directory);
}

Status RecordStore::takeCreationTurn() {
    return backend_->takeCreationTurn();
}
Status RecordStore::checkFiles(const std::string& directory) {
    return backend_->checkFiles(directory);
}
// visit returns nothing, so it has no return value with which to end the walk early.
Status RecordStore::forEach(std::string_view path,
                            const std::function<void(const std::uint8_t* record, std::size_t length,
                                                     std::int32_t number)>& visit) {
    return backend_->forEach(path, visit);
}
std::string RecordStore::integrityCheck(const std::string& directory) {
    return backend_->integrityCheck(directory);
}
// This is a reference, so copy the text if it must outlast the next store call or the store
// itself.
const std::string& RecordStore::lastError() const {
    return backend_->lastError();
}
std::string RecordStore::clientAddress() {
    return backend_->clientAddress();
}

}  // namespace itpost
