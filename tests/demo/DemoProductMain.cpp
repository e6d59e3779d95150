// brivane_demo_product [ARG ...]: the demo product that the updater relaunches. It says that it started and
// lists its argument vector, element 0 included, one element a line as "[i] <element>", so that a reader can
// take the elements back exactly (none holds a line feed).

#include <iostream>

int main(int argc, char* argv[])
{
    std::cout << "Brivane Demo started with " << argc << " arguments:\n";
    for (int i = 0; i < argc; ++i)
        std::cout << "[" << i << "] " << argv[i] << "\n";
    return 0;
}
