// Run by pg_start.sh once the test cluster is up: the server's schema, made once in a template
// database that every test server's database is then copied from.
// Usage: mirelo_pg_schema_template ADMIN_URL NAME
#include <exception>
#include <iostream>

#include "pg_fixture.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: mirelo_pg_schema_template ADMIN_URL NAME\n";
    return 2;
  }
  try {
    mirelo::server::testing::makeSchemaTemplate(argv[1], argv[2]);
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
  return 0;
}
