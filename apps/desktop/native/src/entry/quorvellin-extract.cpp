// The helper process that parses PDF files and recognises image text on
// behalf of the program (see evidence/extract_helper.hpp).
#include "evidence/extract_helper.hpp"

int main() { return quorvellin::evidence::serve_helper_jobs(); }
