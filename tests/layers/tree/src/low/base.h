// Bottom of the tree.
#pragma once
