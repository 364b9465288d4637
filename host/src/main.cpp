#include "app.hpp"

int main() { return mirelo::host::appMain(); }
