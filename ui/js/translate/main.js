// The translation at the page's start: the details reach the button through their port.
import { provide } from '../ports/translation.js';
import { translateControls, resetTranslation, showTranslate } from './button.js';

export function initTranslation() {
  provide({ translateControls, resetTranslation, showTranslate });
}
