# What a saved chart holds, judged from its pixels.
from PIL import Image

# The colours of the first three curves under matplotlib's default cycle.
BBOX_BLUE = (31, 119, 180)
CLS_ORANGE = (255, 127, 14)
TEST_GREEN = (44, 160, 44)


def open_jpeg(path):
    image = Image.open(path)
    assert image.format == 'JPEG', '%s is %s, not JPEG' % (path, image.format)
    return image.convert('RGB')


def is_uniform(image):
    return all(low == high for low, high in image.getextrema())


def pixels_near(image, colour, tolerance=40):
    """How many pixels lie within the tolerance of the colour: JPEG blurs lines."""
    # Pillow 13 names the pixel sequence get_flattened_data; getdata is going.
    pixels = getattr(image, 'get_flattened_data', image.getdata)()
    return sum(1 for pixel in pixels
               if all(abs(a - b) <= tolerance for a, b in zip(pixel, colour)))
