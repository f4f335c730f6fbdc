/*
 * Holds the wording of the program's messages, each as a pair of an English and an Italian text,
 * and looks a pair up by its id. The pairs sit in one constant table private to this file, and
 * TextOf is the only way to them from outside. It hands back both languages and fills in no
 * placeholders, so choosing a language and formatting are left to its caller. Nothing here changes
 * after the table is set up, so there is no order of calls to keep between lookups. The accented
 * letters stand directly in the wide literals, so the file must stay in the encoding the compiler
 * reads it in.
 */
#include "Messages.h"

namespace Messages
{
namespace
{
// One row of the table: an id and its two texts, English first, then Italian. Both texts need the
// same placeholders, of the same types and in the same order, because one list of arguments serves
// either. ReadOnlyFormat, for example, has two %s in each half: SaveImageSafely's format check
// gives the path first and the format's name second, so for a.heic the English reads: Cannot save
// "a.heic": the HEIC format can be read but not written. Swapping the two in one language alone
// would put the format's name where the path belongs.
struct Entry
{
    // The key TextOf compares, and the only link between a row and its message: the row's position
    // means nothing, so rows may be moved or inserted freely. Some ids name whole sentences and
    // others short phrases without a capital, worded to fit inside a sentence. AnimationTooLong,
    // for one, completes the %s of FirstFrameOnly, and its Italian is feminine to agree with
    // "animazione" there, so a change to such a sentence means checking its phrases too.
    Id id;
    Text text;
};

// Both halves take their arguments in the same order: Say() passes them once.
const Entry entries[] = {
    {CannotOpenBecause, {L"Cannot open \"%s\" (%s)", L"Impossibile aprire \"%s\" (%s)"}},
    {NotAFile,
     {L"Cannot open \"%s\": it is a folder, a device, a pipe or a socket, not a file",
      L"Impossibile aprire \"%s\": è una cartella, un dispositivo, una pipe o un socket, non un "
      L"file"}},
    {NotAPicture,
     {L"Cannot open \"%s\": it is not a picture this program can read",
      L"Impossibile aprire \"%s\": non è un'immagine che questo programma sa leggere"}},
    {Damaged,
     {L"Cannot open \"%s\": the picture is damaged or incomplete (%s)",
      L"Impossibile aprire \"%s\": l'immagine è danneggiata o incompleta (%s)"}},
    {WarningsReading, {L"While reading \"%s\": %s", L"Durante la lettura di \"%s\": %s"}},
    {TooManyMegapixels,
     {L"Cannot open \"%s\": it is larger than %d megapixels (%u x %u pixels)",
      L"Impossibile aprire \"%s\": è più grande di %d megapixel (%u x %u pixel)"}},
    {TookLongerThan,
     {L"Cannot open \"%s\": reading it took longer than %d seconds and was stopped",
      L"Impossibile aprire \"%s\": la lettura ha superato i %d secondi ed è stata interrotta"}},
    {TookTooLong,
     {L"Cannot open \"%s\": reading it took too long and was stopped",
      L"Impossibile aprire \"%s\": la lettura ha richiesto troppo tempo ed è stata interrotta"}},
    {DecoderBrokeDown,
     {L"Cannot open \"%s\": its decoder broke down on it (%s); the file is damaged or too large",
      L"Impossibile aprire \"%s\": il decodificatore si è interrotto (%s); il file è "
      L"danneggiato o troppo grande"}},
    {BadReply,
     {L"Cannot open \"%s\": the picture decoder sent %s",
      L"Impossibile aprire \"%s\": risposta non valida dal decodificatore di immagini (%s)"}},
    {NoMemoryToOpen,
     {L"Cannot open \"%s\": there is not enough memory for the picture",
      L"Impossibile aprire \"%s\": la memoria non basta per l'immagine"}},
    {ReplyMissing, {L"no reply", L"nessun dato"}},
    {ReplyMalformed, {L"a malformed reply", L"risposta malformata"}},
    {ReplyTruncated, {L"a truncated reply", L"risposta troncata"}},
    {ReplySizeOutOfBounds,
     {L"a picture size out of bounds", L"dimensioni dell'immagine fuori dai limiti"}},
    {ReplyPastPixelBound,
     {L"a picture larger than the pixel bound", L"immagine più grande del limite di pixel"}},
    {ReplyTruncatedPicture, {L"a truncated picture", L"immagine troncata"}},
    {NoPreviewFolder,
     {L"Cannot open \"%s\": there is no private folder for its preview",
      L"Impossibile aprire \"%s\": manca una cartella privata per l'anteprima"}},
    {UnusableProfile,
     {L"The colour profile in \"%s\" cannot be used; its colours are shown as stored",
      L"Il profilo colore di \"%s\" non si può usare; i colori sono mostrati come memorizzati"}},
    {NotTurned,
     {L"\"%s\" could not be turned upright or converted to sRGB; it is shown as stored",
      L"Non è stato possibile raddrizzare \"%s\" o convertirlo in sRGB; è mostrato come "
      L"memorizzato"}},
    {EndsEarly,
     {L"The file ends early: part of the picture is missing",
      L"Il file è troncato: manca parte dell'immagine"}},
    {HdrShownAsStored,
     {L"HDR picture, shown as stored", L"Immagine HDR, mostrata come memorizzata"}},
    {FirstFrameOnly,
     {L"First frame only: the animation is %s", L"Solo il primo fotogramma: l'animazione è %s"}},
    {AnimationDamaged, {L"damaged", L"danneggiata"}},
    {AnimationTooLong, {L"too long", L"troppo lunga"}},
    {AnimationTooLarge, {L"too large", L"troppo grande"}},
    {WebpMalformed, {L"its WebP data is malformed", L"i suoi dati WebP sono malformati"}},
    {WebpUnknownFeature,
     {L"it uses a WebP feature this program cannot read",
      L"usa una funzione di WebP che questo programma non sa leggere"}},
    {WebpEndsBeforeFirstRow,
     {L"the file ends before the first row of the picture",
      L"il file finisce prima della prima riga dell'immagine"}},
    {HeifSizeUnlikeDeclared,
     {L"its picture is not the size the file declares",
      L"la sua immagine non ha le dimensioni dichiarate dal file"}},
    {CannotStartDecoder,
     {L"Cannot start the picture decoder (%s)",
      L"Impossibile avviare il decodificatore di immagini (%s)"}},
    {CannotWaitForDecoder,
     {L"Cannot wait for the picture decoder (%s)",
      L"Impossibile attendere il decodificatore di immagini (%s)"}},
    {DecoderNotConfined,
     {L"Cannot open \"%s\": the picture decoder could not be shut off from the rest of the "
      L"system (%s)",
      L"Impossibile aprire \"%s\": non è stato possibile isolare il decodificatore di immagini "
      L"dal resto del sistema (%s)"}},
    {Reading, {L"Reading \"%s\" ...", L"Lettura di \"%s\" ..."}},
    {OpenProgressTitle, {L"Open", L"Apri"}},
    {CancelButton, {L"Cancel", L"Annulla"}},
    {TooLargeResult,
     {L"The resized image would be too large (more than %d pixels on a side or %lld pixels in "
      L"all); nothing was changed",
      L"L'immagine ridimensionata sarebbe troppo grande (più di %d pixel per lato o %lld pixel "
      L"in tutto); nulla è stato cambiato"}},
    {CannotWritePreview,
     {L"Cannot write the preview \"%s\" (%s); nothing was changed",
      L"Impossibile scrivere l'anteprima \"%s\" (%s); nulla è stato cambiato"}},
    {PreviewNotShown,
     {L"There is not enough memory to show the preview \"%s\"; nothing was changed",
      L"La memoria non basta per mostrare l'anteprima \"%s\"; nulla è stato cambiato"}},
    {NoMemoryToResize,
     {L"There is not enough memory to resize the image to %d x %d pixels; nothing was changed",
      L"Non c'è memoria sufficiente per ridimensionare l'immagine a %d x %d pixel; nulla è "
      L"stato cambiato"}},
    {ShownReduced, {L"Preview %dx%d, reduced from %dx%d", L"Anteprima %dx%d, ridotta da %dx%d"}},
    {NothingToSave,
     {L"There is nothing to save: the resized image has no pixels",
      L"Niente da salvare: l'immagine ridimensionata non ha pixel"}},
    {NoFormatForExtension,
     {L"Cannot save \"%s\": its extension selects no image format (use jpg, png, bmp, webp or "
      L"avif)",
      L"Impossibile salvare \"%s\": la sua estensione non corrisponde a nessun formato di "
      L"immagine (usa jpg, png, bmp, webp o avif)"}},
    {ReadOnlyFormat,
     {L"Cannot save \"%s\": the %s format can be read but not written",
      L"Impossibile salvare \"%s\": il formato %s si può leggere ma non scrivere"}},
    {CannotWriteInFolder,
     {L"Cannot write in the folder of \"%s\"", L"Impossibile scrivere nella cartella di \"%s\""}},
    {CannotReplace, {L"Cannot replace \"%s\"", L"Impossibile sostituire \"%s\""}},
    {NotSaved,
     {L"The image was not saved to \"%s\"; an existing file there is unchanged",
      L"L'immagine non è stata salvata in \"%s\"; un file già presente resta invariato"}},
    {FormatTooLarge,
     {L"Cannot save \"%s\": the %s format holds at most %d pixels on a side",
      L"Impossibile salvare \"%s\": il formato %s ammette al massimo %d pixel per lato"}},
    {CannotEncode,
     {L"Cannot save \"%s\": the %s encoder failed (%s)",
      L"Impossibile salvare \"%s\": il codificatore %s non è riuscito (%s)"}},
    {CannotCreatePrivateFolder,
     {L"Cannot create a private temporary folder in \"%s\" (%s)",
      L"Impossibile creare una cartella temporanea privata in \"%s\" (%s)"}},
};
} // namespace

// Returns a reference, not a copy, to a pair with static storage, so a caller may keep it after
// the call. It takes no lock and needs none for the search, which only reads the constant table.
// An id without a row is no error here: the result is then a pair of empty texts, and nothing is
// logged.
const Text& TextOf(Id id)
{
    // A plain search from the top, so the first row with the id wins and a second row for the same
    // id would never be reached. NotAPicture, for example, passes over two rows and returns the
    // text of the third. The loop variable has to be a reference: with a copy of each row, the
    // returned text would belong to a local that is gone once the function returns.
    for (const Entry& e : entries)
        if (e.id == id)
            return e.text;
    // Static for the same reason: the reference returned below must outlive the call. It is built
    // once, the first time a search finds nothing, and shared by later misses.
    static const Text missing = {L"", L""};
    return missing; // the messages' test finds every id in the table
}
} // namespace Messages
