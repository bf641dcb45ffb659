// Transformation matrices in 16.16 fixed point (the last column in 2.30, as the platform keeps it).

#include <QuickTime/ImageCompression.h>

#include <cmath>

namespace
{

constexpr double kFixedOne = 65536.0;
constexpr double kFractOne = 1073741824.0;

double valueAt(const MatrixRecord& m, int row, int column)
{
    // 1.0 is stored as 65536 in the first two columns and as 1073741824 in the last.
    return m.matrix[row][column] / (column == 2 ? kFractOne : kFixedOne);
}

Fixed fixedOf(double v, int column)
{
    return Fixed(std::lround(v * (column == 2 ? kFractOne : kFixedOne)));
}

} // namespace

void SetIdentityMatrix(MatrixRecord* matrix)
{
    if (!matrix)
        return;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            matrix->matrix[r][c] = r == c ? fixedOf(1.0, c) : 0;
}

Boolean RectMatrix(MatrixRecord* matrix, const Rect* srcRect, const Rect* dstRect)
{
    if (!matrix || !srcRect || !dstRect)
        return false;
    const int srcWidth = srcRect->right - srcRect->left, srcHeight = srcRect->bottom - srcRect->top;
    if (srcWidth <= 0 || srcHeight <= 0)
        return false;
    const double sx = double(dstRect->right - dstRect->left) / srcWidth;
    const double sy = double(dstRect->bottom - dstRect->top) / srcHeight;
    // Fills the cells that a scale and an offset leave alone.
    SetIdentityMatrix(matrix);
    matrix->matrix[0][0] = fixedOf(sx, 0);
    matrix->matrix[1][1] = fixedOf(sy, 1);
    // The offset makes the source's left edge land on the destination's: for a left of 10, a scale
    // of 2 and a destination left of 30 it is 30 - 20 = 10, and 10 * 2 + 10 = 30.
    matrix->matrix[2][0] = fixedOf(dstRect->left - srcRect->left * sx, 0);
    matrix->matrix[2][1] = fixedOf(dstRect->top - srcRect->top * sy, 1);
    return true;
}

// Leaves a * b in b; with points as row vectors that applies a first and then b.
void ConcatMatrix(const MatrixRecord* a, MatrixRecord* b)
{
    if (!a || !b)
        return;
    // Built aside because each sum still reads the old cells of b.
    MatrixRecord product;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            double sum = 0.0;
            for (int k = 0; k < 3; ++k)
                sum += valueAt(*a, r, k) * valueAt(*b, k, c);
            product.matrix[r][c] = fixedOf(sum, c);
        }
    *b = product;
}
