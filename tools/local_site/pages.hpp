#pragma once
// The local site's pages, built into the program from the files in pages/.
namespace glimmerly::local_site {

// The control page ("/controls2").
extern const char* const controls_page;
// The frame of the other pages, with "{{TITLE}}" and "{{TEXT}}" to fill in.
extern const char* const message_page;

} // namespace glimmerly::local_site
