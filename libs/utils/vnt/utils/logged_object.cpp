/*
 * Logs from the constructor and destructor bodies, where m_logger is already built and not yet
 * destroyed.
 */
#include "vnt/utils/logged_object.hpp"

namespace vnt {

logged_object::logged_object(const char* tag) : m_logger(tag) { m_logger.info("construct"); }

logged_object::logged_object(std::string tag) : m_logger(std::move(tag)) { m_logger.info("construct"); }

logged_object::~logged_object() { m_logger.info("destruct"); }

} // namespace vnt
