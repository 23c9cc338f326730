// Which of the given characters the page's fonts cannot draw: drawn in the
// given weight and family, each is compared with a code point that no font
// has, which every browser draws as its fallback box.
((characters, weight, family) => {
  const canvas = document.createElementNS('http://www.w3.org/1999/xhtml', 'canvas');
  canvas.width = 96;
  canvas.height = 96;
  const context = canvas.getContext('2d', {willReadFrequently: true});
  const draw = (ch) => {
    context.clearRect(0, 0, canvas.width, canvas.height);
    context.font = `${weight} 48px ${family}`;
    context.fillStyle = '#000';
    context.textBaseline = 'middle';
    context.fillText(ch, 16, 48);
    return context.getImageData(0, 0, canvas.width, canvas.height).data.join();
  };
  // U+0378 and U+0379 are unassigned.
  const box = draw('\u0378');
  if (draw('\u0379') !== box)
    throw new Error('unassigned code points are drawn differently: no fallback box to compare with');
  return characters.filter(ch => draw(ch) === box);
})
