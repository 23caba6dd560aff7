// Fixture of the layering check: the lowest folder.
#pragma once
